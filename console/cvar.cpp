// The cvar registry and the "set" command.
#include "console/cvar.h"

#include <cstring>

#include "base/ascii.h"
#include "app/log.h"
#include "base/mem.h"
#include "console/cmd.h"

namespace {
// What a record held when it was registered, so that shutdown can give it back and the same
// static record can be registered again by a later start-up.
struct Registration {
    Cvar* cvar;
    char* defaultText;
    float initialValue;
    Registration* next;
};

struct CvarState {
    Registration* registrations;  // most recently registered first
    CvarSetGuard setGuard;
};
CvarState s_cvar;

// Every copy has room for a number's text at least, so a value set each frame (a track's)
// never allocates.
const size_t kTextRoom = 32;

char* NewText(size_t length) { return static_cast<char*>(Mem_Alloc(length + 1 > kTextRoom ? length + 1 : kTextRoom)); }

char* CopyText(const char* text) {
    size_t length = std::strlen(text);
    char* copy = NewText(length);
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

void SetHandler() {
    if (Cmd_ArgCount() != 3) return;
    Cvar* cvar = Cvar_Find(Cmd_Arg(1));
    if (cvar && s_cvar.setGuard && !s_cvar.setGuard(cvar, Cmd_Arg(2))) return;
    Cvar_Set(Cmd_Arg(1), Cmd_Arg(2));
}
}  // namespace

void Cvar_Init() { Cmd_Register("set", "<cvar> <value>", "set cvar value", SetHandler); }

void Cvar_Shutdown() {
    for (Registration* r = s_cvar.registrations; r;) {
        Registration* next = r->next;
        Mem_Free(r->cvar->text);
        r->cvar->text = r->defaultText;
        r->cvar->value = r->initialValue;
        Mem_Free(r);
        r = next;
    }
    s_cvar = CvarState{};
}

bool Cvar_Register(Cvar* cvar) {
    if (Cvar_Find(cvar->name)) {
        Log_Printf("Can't add cvar '%s', it already exists\n", cvar->name);
        return false;
    }
    if (Cmd_Exists(cvar->name)) {
        Log_Printf("Can't add cvar '%s', a command exists with that name\n", cvar->name);
        return false;
    }
    Registration* registration = static_cast<Registration*>(Mem_Alloc(sizeof(Registration)));
    char* copy = CopyText(cvar->text);
    if (!registration || !copy) {
        Mem_Free(registration);
        Mem_Free(copy);
        Log_Printf("Can't add cvar '%s', out of memory\n", cvar->name);
        return false;
    }
    *registration = Registration{cvar, cvar->text, cvar->value, s_cvar.registrations};
    s_cvar.registrations = registration;
    cvar->text = copy;
    return true;
}

bool Cvar_RegisterAll(Cvar* const* cvars, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        Cvar* cvar = cvars[i];
        if (Cvar_Find(cvar->name) == cvar) continue;  // registered already in this start-up
        // A taken name has its message and the owner goes on; a cvar that is not there at all
        // afterwards had no memory.
        if (!Cvar_Register(cvar) && !Cvar_Find(cvar->name)) return false;
    }
    return true;
}

int32_t Cvar_List(Cvar** out, int32_t capacity) {
    int32_t n = 0;
    for (const Registration* r = s_cvar.registrations; r && n < capacity; r = r->next) out[n++] = r->cvar;
    return n;
}

Cvar* Cvar_Find(const char* name) {
    for (const Registration* r = s_cvar.registrations; r; r = r->next)
        if (Ascii_EqualFolded(r->cvar->name, name)) return r->cvar;
    return nullptr;
}

void Cvar_SetText(Cvar* cvar, const char* text) {
    size_t length = std::strlen(text);
    if (length + 1 > kTextRoom && length > std::strlen(cvar->text)) {
        char* grown = NewText(length);
        if (!grown) {
            Log_Printf("cvar: no memory for a text of %zu bytes for '%s'; it stays \"%s\"\n", length, cvar->name,
                       cvar->text);
            return;
        }
        // text may lie inside the current copy: it is copied before the old one goes.
        std::memcpy(grown, text, length + 1);
        Mem_Free(cvar->text);
        cvar->text = grown;
        cvar->value = Cmd_TextToNumber(cvar->text);
        return;
    }
    std::memmove(cvar->text, text, length + 1);  // text may lie inside the current copy
    cvar->value = Cmd_TextToNumber(cvar->text);
}

void Cvar_Set(const char* name, const char* text) {
    if (Cvar* cvar = Cvar_Find(name)) {
        Cvar_SetText(cvar, text);
    } else {
        Log_Printf("cvar: unknown cvar '%s'\n", name);
    }
}

void Cvar_SetGuard(CvarSetGuard guard) { s_cvar.setGuard = guard; }
