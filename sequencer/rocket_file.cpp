// The editor's document: "track_export" and "track_import".
#include "sequencer/rocket_file.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/log.h"
#include "archive/datafile.h"
#include "base/ascii.h"
#include "base/file.h"
#include "base/mem.h"
#include "base/number.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "sequencer/clock.h"
#include "sequencer/rocket.h"
#include "sequencer/tracks.h"

namespace {

const char kExtension[] = ".rocket";
const int32_t kDepthLimit = 64;            // deeper nesting is no editor's document

// The quotes around a value are always double in the export, so an apostrophe needs no escape. One
// pass over the input means the '&' of an entity just written is not escaped again: a<b becomes
// a&lt;b, which Reader::Value turns back into a<b.
void AppendEscaped(std::string* out, const char* text) {
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        case '"': *out += "&quot;"; break;
        default: *out += *p; break;
        }
    }
}

// One key on its way into the document. The key is kept whole beside its rounded row, so that a
// second key landing on the same row can be compared by off: fraction 0.75 at row 4 gives row 5
// and off 0.25.
struct RowKey {
    uint32_t row;
    double off;  // how far the key stood from its row
    TrackKeyView key;
};

// The XML the editor writes and reads: elements, attributes, comments, declarations and text
// (which is skipped). Enough for the document, strict where a wrong guess would lose keys.
struct Reader {
    // The beginning of the text stays fixed while p moves, because Line counts newlines from here.
    // The text must end in a zero byte: every scan and lookahead stops there and no length is
    // kept.
    const char* start;
    const char* p;
    char* error;
    uint32_t errorSize;
    std::vector<std::string> open;         // the elements not closed yet
    // Set once a first tag has been read whole, even a self-closing one that never enters open. It
    // tells an empty document from a finished one and refuses a second top element.
    bool sawRoot;

    // Counted again from the start on each call, which costs nothing while parsing succeeds, since
    // only Fail asks for it.
    int Line(const char* at) const {
        int line = 1;
        for (const char* q = start; q < at; ++q) line += *q == '\n';
        return line;
    }
    // Always false, so a caller can write the message and leave in one return. The text of what is
    // copied at once, which lets callers pass a string built only for the call. A null error or a
    // zero size just drops the message.
    bool Fail(const char* at, const char* what) {
        if (error && errorSize) std::snprintf(error, errorSize, "line %d: %s", Line(at), what);
        return false;
    }
    static bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
    // Only ASCII letters, digits and these marks make up element and attribute names; a byte above
    // 0x7F ends the name. Values are not held to this.
    static bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
    static bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void SkipSpace() {
        while (Space(*p)) ++p;
    }
    bool Name(std::string* out) {
        if (!NameStart(*p)) return Fail(p, "a name was expected");
        const char* begin = p;
        while (NameChar(*p)) ++p;
        out->assign(begin, size_t(p - begin));
        return true;
    }
    // Moves p just behind the next occurrence of end. When there is none, p stays put, so the
    // error names the line where the construct began and not the end of the text.
    bool SkipPast(const char* end, const char* what) {
        const char* found = std::strstr(p, end);
        if (!found) return Fail(p, what);
        p = found + std::strlen(end);
        return true;
    }
    // The lead byte carries the top bits and each following byte six more, and the shifts bind
    // before the '|'. For 0xE9: 0xC0 | 3 is 0xC3, then 0x80 | 0x29 is 0xA9. The caller has already
    // refused surrogates and anything above 0x10FFFF.
    static void PutUtf8(std::string* out, uint32_t c) {
        if (c < 0x80) {
            *out += char(c);
        } else if (c < 0x800) {
            *out += char(0xC0 | c >> 6);
            *out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out += char(0xE0 | c >> 12);
            *out += char(0x80 | (c >> 6 & 0x3F));
            *out += char(0x80 | (c & 0x3F));
        } else {
            *out += char(0xF0 | c >> 18);
            *out += char(0x80 | (c >> 12 & 0x3F));
            *out += char(0x80 | (c >> 6 & 0x3F));
            *out += char(0x80 | (c & 0x3F));
        }
    }
    // An attribute's quoted value, its entities decoded.
    bool Value(std::string* out) {
        // Whichever quote opens the value must close it, so the other kind may stand inside as
        // plain text. On success p is left just behind the closing quote.
        const char quote = *p;
        if (quote != '"' && quote != '\'') return Fail(p, "an attribute's value in quotes was expected");
        ++p;
        out->clear();
        while (*p != quote) {
            // XML allows no bare '<' in a value. Stopping at it reports a forgotten quote near its
            // own line, before the following tags are swallowed up to some later quote.
            if (*p == 0 || *p == '<') return Fail(p, "an attribute's value is not closed");
            if (*p != '&') {
                *out += *p++;
                continue;
            }
            const char* semicolon = std::strchr(p, ';');
            // The longest entity needed is short: in &#x10FFFF; the semicolon stands 9 bytes after
            // the '&'. The bound keeps a stray '&' from pairing with a semicolon far down the
            // document.
            if (!semicolon || semicolon - p > 12) return Fail(p, "an '&' that begins no entity");
            const std::string entity(p + 1, size_t(semicolon - p - 1));
            static const struct {
                const char* name;
                char c;
            } kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
            bool known = false;
            for (const auto& named : kNamed) {
                if (entity == named.name) {
                    *out += named.c;
                    known = true;
                }
            }
            // A character by number, decimal or hexadecimal: &#65; and &#x41; both give 'A'. The
            // size test ensures entity[1] exists before it is read.
            if (!known && entity.size() >= 2 && entity[0] == '#') {
                const bool hex = entity[1] == 'x';
                const char* digits = entity.c_str() + (hex ? 2 : 1);
                char* end = nullptr;
                const unsigned long c = std::strtoul(digits, &end, hex ? 16 : 10);
                // The whole text must be digits, since strtoul would otherwise stop early or take
                // a sign. Zero is refused because it would end the string for every reader of a C
                // string, and a number too big for strtoul comes back as its maximum, which the
                // range refuses.
                known = *digits && *end == 0 && *digits != '-' && *digits != '+' && c > 0 && c <= 0x10FFFF &&
                        !(c >= 0xD800 && c <= 0xDFFF);
                if (known) PutUtf8(out, uint32_t(c));
            }
            if (!known) return Fail(p, "an entity that XML does not have");
            p = semicolon + 1;
        }
        ++p;
        return true;
    }
};

// Decimal digits only, with no sign or space; also used for the interpolation number. Ten digits
// cannot overflow the 64-bit sum, so the range is tested once at the end: 4294967295 passes,
// 4294967296 does not. On failure row is left untouched.
bool ReadRow(const std::string& text, uint32_t* row) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > 0xFFFFFFFFu) return false;
    *row = uint32_t(value);
    return true;
}

bool ReadFloat(const std::string& text, float* value) {
    const NumberNearestRounding nearest;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    // strtof skips leading space and also reads "inf" and "nan", so both are ruled out here, as is
    // a number too large for a float, which comes back infinite. The end pointer must reach the
    // last byte, or "1.5x" would pass as 1.5.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v) || Reader::Space(text[0])) return false;
    *value = v;
    return true;
}

bool RocketName(const char* path) {
    const size_t length = std::strlen(path);
    // sizeof counts the terminating zero, hence the - 1. The length must exceed the extension's 7
    // characters, so ".rocket" alone is no name while "a.rocket" is. Case does not matter.
    return length > sizeof kExtension - 1 && Ascii_EndsFolded(path, kExtension);
}

// track_export FILE.rocket: into the data folder, written whole beside it first and renamed.
void ExportCommand() {
    if (Cmd_ArgCount() != 2) return;
    const char* name = Cmd_Arg(1);
    char path[4096], error[512];
    if (!RocketName(name)) {
        Log_Printf("track: track_export writes an editor's document, a name ending in .rocket, not '%s'\n", name);
        return;
    }
    if (!Datafile_FolderTarget(name, path, sizeof path, error, sizeof error)) {
        Log_Printf("track: cannot write '%s': %s\n", name, error);
        return;
    }
    const RocketExport document = RocketFile_Export();
    if (!File_WriteReplacing(path, document.text.data(), document.text.size(), error, sizeof error)) {
        Log_Printf("track: %s\n", error);
        return;
    }
    // Stays empty when every key stood on a whole row, so the line below then ends at the path.
    char notes[160] = "";
    if (document.moved > 0 || document.dropped > 0)
        std::snprintf(notes, sizeof notes, "; %d keys between rows moved to the nearest, %d dropped where two met on one row",
                      int(document.moved), int(document.dropped));
    Log_Printf("track: wrote %d keys of %d tracks to %s%s\n", int(document.keys), int(document.tracks), path, notes);
}

// track_import FILE.rocket: the document's tracks in place of the ones held (all of them or,
// when the document does not read, none).
void ImportCommand() {
    if (Cmd_ArgCount() != 2) return;
    const char* name = Cmd_Arg(1);
    if (!RocketName(name)) {
        Log_Printf("track: track_import reads an editor's document, a name ending in .rocket, not '%s'\n", name);
        return;
    }
    uint32_t size = 0;
    char* text = Datafile_LoadText(name, &size);
    if (!text) {
        Log_Printf("track: cannot read '%s' from the data folder or the archive\n", name);
        return;
    }
    std::vector<RocketFileTrack> tracks;
    char error[256];
    // The parser stops at the first zero byte, so one inside the text would hide everything after
    // it. The lengths are compared first, and in that case the parser does not run and error is
    // filled by the next line.
    const bool read = std::strlen(text) == size && RocketFile_Parse(text, &tracks, error, sizeof error);
    if (std::strlen(text) != size) std::snprintf(error, sizeof error, "a zero byte in the text");
    // Both uses of the text's length come before this. The parsed tracks hold their own strings
    // and do not point into the text.
    Mem_Free(text);
    if (!read) {
        Log_Printf("track: '%s' is not an editor's document (%s); nothing changed\n", name, error);
        return;
    }
    int32_t keys = 0, keyed = 0, unreadable = 0, pastTheEnd = 0, refused = 0;
    std::vector<std::string> done, unknown;
    for (const RocketFileTrack& track : tracks) {
        char cvarName[ROCKET_NAME];
        // The name goes from muck:minRadius to muck_minRadius before the lookup. A name that does
        // not fit the buffer ends up with the unknown ones, like a name no cvar has.
        const Cvar* cvar = Rocket_CvarName(track.name.c_str(), cvarName, sizeof cvarName) ? Cvar_Find(cvarName) : nullptr;
        if (!cvar) {
            unknown.push_back(track.name);
            continue;
        }
        bool seen = false;
        // Compared by the cvar's own name and not the document's spelling, so two elements that
        // lead to the same cvar count as one track.
        for (const std::string& d : done) seen = seen || Ascii_EqualFolded(d.c_str(), cvar->name);
        if (!seen) {
            // Done only at the first element for this cvar. A second one adds its keys to the
            // first's; removing again would throw away those just added. A track without keys in
            // the document therefore empties the one held.
            Tracks_RemoveTrack(cvar->name);  // the document's keys are the track
            done.push_back(cvar->name);
            if (!track.keys.empty()) ++keyed;
        }
        for (const RocketFileKey& key : track.keys) {
            uint32_t position = 0;
            // Tested before the row is used, because a key that did not read may hold a row of 0
            // or fields only partly filled. Each key ends in exactly one of the four counts.
            if (!key.ok)
                ++unreadable;
            else if (!Rocket_PositionOf(key.row, &position))
                ++pastTheEnd;
            else if (Tracks_AddKey(cvar->name, position, 0.0f, key.value, key.interpolation))
                ++keys;
            else
                ++refused;
        }
    }
    std::string notes;
    char part[200];
    if (pastTheEnd > 0) {
        std::snprintf(part, sizeof part, "; %d keys past the song's end (%u rows) left out", int(pastTheEnd),
                      unsigned(Clock_SongRows()));
        notes += part;
    }
    if (unreadable > 0) {
        std::snprintf(part, sizeof part, "; %d keys whose row, value or interpolation does not read left out",
                      int(unreadable));
        notes += part;
    }
    if (refused > 0) {
        std::snprintf(part, sizeof part, "; %d keys refused", int(refused));
        notes += part;
    }
    if (!unknown.empty()) {
        std::snprintf(part, sizeof part, "; %d tracks of no cvar here left out (", int(unknown.size()));
        notes += part;
        // At most three names of up to 60 bytes each, so a document from another project does not
        // flood the log. They go straight into notes, as part could not hold them all.
        for (size_t i = 0; i < unknown.size() && i < 3; ++i) notes += (i ? ", " : "") + unknown[i].substr(0, 60);
        notes += unknown.size() > 3 ? ", ...)" : ")";
    }
    Log_Printf("track: imported %d keys of %d tracks from %s%s\n", int(keys), int(keyed), name, notes.c_str());
}

}  // namespace

void RocketFile_Init() {
    Cmd_Register("track_export", "<file.rocket>", "write the tracks as GNU Rocket's editor document into the data folder",
                 ExportCommand);
    Cmd_Register("track_import", "<file.rocket>", "read an editor's document into tracks", ImportCommand);
}

RocketExport RocketFile_Export() {
    RocketExport out = {};
    std::string body;
    uint32_t rows = Clock_SongRows();
    for (int32_t t = 0; t < Tracks_TrackCount(); ++t) {
        char trackName[256];
        Rocket_TrackName(Tracks_TrackCvarName(t), trackName, sizeof trackName);
        // Whole rows: a key between rows goes to the nearer; of two on one row, the nearer stays.
        std::vector<RowKey> keys;
        for (int32_t k = 0; k < Tracks_KeyCount(t); ++k) {
            RowKey row;
            Tracks_GetKey(t, k, &row.key);
            // A half rounds up. off is the distance to the chosen row either way, so it is at most
            // 0.5.
            const bool up = row.key.fraction >= 0.5f;
            row.row = Rocket_RowOf(row.key.position) + (up ? 1 : 0);
            row.off = up ? 1.0 - double(row.key.fraction) : double(row.key.fraction);
            // Counted before the collision test, so a key between rows that is then dropped
            // appears in both counts.
            out.moved += row.key.fraction != 0.0f;
            // Looking at the last key alone is enough as long as the track gives its keys in order
            // of position. Fraction 0.75 at row 4 and 0.125 at row 5 both land on row 5; the
            // second is 0.125 away against 0.25 and replaces the first. On a tie the earlier key
            // stays.
            if (!keys.empty() && keys.back().row == row.row) {
                ++out.dropped;
                if (row.off < keys.back().off) keys.back() = row;
                continue;
            }
            keys.push_back(row);
        }
        ++out.tracks;
        body += "\t\t<track name=\"";
        AppendEscaped(&body, trackName);
        body += "\">\n";
        for (const RowKey& key : keys) {
            char value[32], line[160];
            Number_FormatFloat(value, sizeof value, key.key.value);
            std::snprintf(line, sizeof line, "\t\t\t<key row=\"%u\" value=\"%s\" interpolation=\"%d\"/>\n",
                          unsigned(key.row), value, int(key.key.interpolation));
            body += line;
            // A key in the last row can round up past the song's end. With 64 rows, fraction 0.5
            // at row 63 becomes row 64, and the document then declares 65 rows so that the key
            // lies inside its grid.
            if (key.row >= rows) rows = key.row + 1;
            ++out.keys;
        }
        body += "\t\t</track>\n";
    }
    // Written after the body because the row count is final only once every key has been placed.
    char head[160];
    std::snprintf(head, sizeof head, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<sync rows=\"%u\">\n\t<tracks rows=\"%u\">\n",
                  unsigned(rows), unsigned(rows));
    out.text = head + body + "\t</tracks>\n</sync>\n";
    return out;
}

// Walks the text once, keeping the unclosed elements in r.open. A false return always leaves a
// message, but tracks then still holds what was read before the error, so a caller must not use
// it. A single bad key does not fail the document; it is kept with ok false.
bool RocketFile_Parse(const char* text, std::vector<RocketFileTrack>* tracks, char* error, uint32_t errorSize) {
    tracks->clear();
    Reader r = {text, text, error, errorSize, {}, false};
    // A UTF-8 byte order mark would otherwise count as text outside the root element.
    if (std::strncmp(r.p, "\xEF\xBB\xBF", 3) == 0) r.p += 3;
    while (*r.p) {
        if (*r.p != '<') {
            // Inside an element, text is passed over a byte at a time; outside the root only white
            // space may stand.
            if (r.open.empty() && !Reader::Space(*r.p)) return r.Fail(r.p, "text outside the document's element");
            ++r.p;
            continue;
        }
        const char* tag = r.p;
        if (std::strncmp(r.p, "<?", 2) == 0) {
            if (!r.SkipPast("?>", "a declaration that is not closed")) return false;
            continue;
        }
        if (std::strncmp(r.p, "<!--", 4) == 0) {
            if (!r.SkipPast("-->", "a comment that is not closed")) return false;
            continue;
        }
        if (std::strncmp(r.p, "<![CDATA[", 9) == 0) {
            if (!r.SkipPast("]]>", "a CDATA section that is not closed")) return false;
            continue;
        }
        // Must come after the comment and CDATA tests, which begin with the same two characters: a
        // comment may contain '>' and would be cut off there.
        if (std::strncmp(r.p, "<!", 2) == 0) {
            if (!r.SkipPast(">", "a declaration that is not closed")) return false;
            continue;
        }
        std::string name;
        if (r.p[1] == '/') {
            r.p += 2;
            if (!r.Name(&name)) return false;
            r.SkipSpace();
            if (*r.p != '>') return r.Fail(r.p, "a closing tag that does not end with '>'");
            ++r.p;
            // Elements must close in the reverse order of their opening. The error points at tag,
            // the start of the closing tag, since p has already moved past it.
            if (r.open.empty() || r.open.back() != name)
                return r.Fail(tag, r.open.empty() ? "a closing tag that closes nothing"
                                                  : ("</" + name + "> where </" + r.open.back() + "> belongs").c_str());
            r.open.pop_back();
            continue;
        }
        ++r.p;
        if (!r.Name(&name)) return false;
        if (r.open.empty() && r.sawRoot) return r.Fail(tag, "a second element at the top");
        std::string nameAttribute, row, value, interpolation;
        bool hasName = false, hasRow = false, hasValue = false, hasInterpolation = false;
        bool closed = false;
        for (;;) {
            const char* before = r.p;
            r.SkipSpace();
            if (std::strncmp(r.p, "/>", 2) == 0) {
                r.p += 2;
                closed = true;
                break;
            }
            if (*r.p == '>') {
                ++r.p;
                break;
            }
            // No space was skipped and the tag does not end, so something is stuck to the name or
            // to the previous value, as in row="1"value="2". After a space, the end of the text is
            // caught by Name instead.
            if (r.p == before) return r.Fail(r.p, "a tag that does not end with '>' or '/>'");
            std::string attribute, text;
            if (!r.Name(&attribute)) return false;
            r.SkipSpace();
            if (*r.p != '=') return r.Fail(r.p, "an attribute without '='");
            ++r.p;
            r.SkipSpace();
            if (!r.Value(&text)) return false;
            // An attribute with another name has still been read and checked in full, but its
            // value is ignored. The has flags tell a missing attribute from an empty one.
            if (attribute == "name") nameAttribute = text, hasName = true;
            if (attribute == "row") row = text, hasRow = true;
            if (attribute == "value") value = text, hasValue = true;
            if (attribute == "interpolation") interpolation = text, hasInterpolation = true;
        }
        // Looks at the direct parent only, so a key anywhere else is skipped like an unknown
        // element. An open track has already pushed its entry, so tracks->back() exists below.
        const bool inTrack = !r.open.empty() && r.open.back() == "track";
        if (name == "track") {
            if (!hasName) return r.Fail(tag, "a track without a name");
            tracks->push_back(RocketFileTrack{nameAttribute, {}});
        } else if (name == "key" && inTrack) {
            RocketFileKey key = {0, 0.0f, TRACK_STEP, false};
            uint32_t kind = 0;
            // The first failing test stops the chain and leaves the later fields at their
            // defaults. The key is kept all the same so that the import can count it; its row,
            // value and interpolation mean something only when ok is true.
            key.ok = hasRow && hasValue && hasInterpolation && ReadRow(row, &key.row) && ReadFloat(value, &key.value) &&
                     ReadRow(interpolation, &kind) && kind < TRACK_INTERPOLATIONS;
            key.interpolation = int32_t(kind);
            tracks->back().keys.push_back(key);
        }
        r.sawRoot = true;
        if (!closed) {
            // Only elements left open count. With 64 open, one more opening tag is refused, while
            // a self-closing one still passes.
            if (int32_t(r.open.size()) >= kDepthLimit) return r.Fail(tag, "elements nested too deep");
            r.open.push_back(name);
        }
    }
    // At the end of the text the innermost open element is named, as it is the one whose closing
    // tag should come first.
    if (!r.open.empty()) return r.Fail(r.p, ("<" + r.open.back() + "> is not closed").c_str());
    if (!r.sawRoot) return r.Fail(r.p, "no element");
    return true;
}
