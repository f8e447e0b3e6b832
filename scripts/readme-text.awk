# README.md as plain text, for the Windows zip: the sections named in `keep` (names separated by
# '|'), each heading underlined, paragraphs wrapped to 79 columns, a table as each row's term and
# its wrapped text (the header row left out), backquotes dropped.
#   awk -v keep='Options|Keys' -f scripts/readme-text.awk README.md
function clean(t) { gsub(/\\\|/, "\001", t); gsub(/`/, "", t); return t }
function unbar(t) { gsub(/\001/, "|", t); return t }
function wrap(text, first, rest,    n, w, i, line, out, empty) {
  n = split(text, w, /[ \t]+/)
  line = first; out = ""; empty = 1
  for (i = 1; i <= n; i++) {
    if (w[i] == "") continue
    if (empty) line = line w[i]
    else if (length(line) + 1 + length(w[i]) > 79) { out = out line "\n"; line = rest w[i] }
    else line = line " " w[i]
    empty = 0
  }
  return out line
}
function flush() { if (para != "") { print wrap(para, "", ""); print ""; para = "" } }
BEGIN { n = split(keep, names, /\|/); for (i = 1; i <= n; i++) wanted[names[i]] = 1 }
/^## / {
  flush(); on = (substr($0, 4) in wanted); table = 0
  if (on) { h = substr($0, 4); u = h; gsub(/./, "-", u); print h; print u; print "" }
  next
}
/^# / || !on { next }
/^\|/ {
  flush(); line = clean($0)
  if (line ~ /^\|[-| :]+\|$/) next
  if (!table) { table = 1; next }
  sub(/^\| */, "", line); sub(/ *\| *$/, "", line); split(line, cell, / *\| */)
  term = unbar(cell[1]); pad = sprintf("%20s", "")
  if (length(term) <= 17) print wrap(unbar(cell[2]), sprintf("  %-17s ", term), pad)
  else { print "  " term; print wrap(unbar(cell[2]), pad, pad) }
  next
}
table { table = 0; print "" }
/^    / { flush(); print unbar(clean($0)); next }
/^[ \t]*$/ { flush(); next }
{ para = para (para == "" ? "" : " ") unbar(clean($0)) }
END { flush() }
