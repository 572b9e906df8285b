# A list of the shapes that real lists hold and that cost the most to key,
# and names to look up in it: `want` rules (100,000 by default) under 50
# registered domains; a fifth led by a list or a negated list, one in twenty
# past 32 characters with a negated list in front
# (`![www|mail|api].abcdefghijklmnop.example.co.uk`), one in ten a list right
# after a star (`*.[imap|smtp].dom.tld`), the rest exact hosts and
# *.domain.tld. Names: `names` lines (1,000,000 by default), half instances
# of rules, half other hosts of the same domains; about one in ten 32
# characters or more. Writes the rules to `rules` and the names to `out`.
#   awk -v want=100000 -v names=1000000 -v rules=r.txt -v out=n.txt -f bench/shape_rules.awk
function word(lo, hi,   n, s, i) {
  n = lo + int(rand() * (hi - lo + 1)); s = ""
  for (i = 0; i < n; i++) s = s substr("abcdefghijklmnopqrstuvwxyz0123456789", 1 + int(rand() * 36), 1)
  return s
}
function host() { return rand() < 0.3 ? word(2, 10) : H[1 + int(rand() * nh)] }
function list(n,   s, i) { s = "["; for (i = 0; i < n; i++) s = s (i ? "|" : "") host(); return s "]" }
function first(l) { return substr(l, 2, index(substr(l, 2), "|") ? index(substr(l, 2), "|") - 1 : length(l) - 2) }
BEGIN {
  srand(11)
  if (want == "") want = 100000
  if (names == "") names = 1000000
  nh = split("www mail api cdn static dev test app db vpn smtp mx portal imap shop img git sso ci staging", H, " ")
  nt = split("com net org de co.uk io fr info", T, " ")
  for (i = 1; i <= 50; i++) D[i] = word(4, 12) "." T[1 + int(rand() * nt)]
  for (made = 0; made < want;) {
    d = D[1 + int(rand() * 50)]; dept = word(3, 8); k = rand()
    if (k < 0.05) {  # past 32 characters, a negated list in front
      l = list(2 + int(rand() * 2)); tail = word(14, 20) "." d
      rule = "!" l "." tail; hit = host() "." tail
    } else if (k < 0.15) {
      l = list(2 + int(rand() * 3)); rule = l "." dept "." d; hit = first(l) "." dept "." d
    } else if (k < 0.25) {
      l = list(2); rule = "!" l "." dept "." d; hit = host() "." dept "." d
    } else if (k < 0.35) {  # a list right after a star
      l = list(2 + int(rand() * 2)); rule = "*." l "." dept "." d; hit = host() "." first(l) "." dept "." d
    } else if (k < 0.55) {
      rule = "*." dept "." d; hit = host() "." dept "." d
    } else {
      rule = host() "." dept "." d; hit = rule
    }
    if (seen[rule]++) continue
    print rule > rules; HIT[made++] = hit
  }
  for (i = 0; i < names; i++) {
    if (rand() < 0.5) n = HIT[int(rand() * made)]
    else n = host() "." word(3, 8) "." D[1 + int(rand() * 50)]
    if (rand() < 0.1) n = word(20, 30) "." n
    print n > out
  }
}
