# The allow list of bench/grep.sh, drawn from its names: `want` distinct rules
# (100,000 by default), a label of their own added to one in three so that
# most rules match no name; 60% exact names, 25% *.domain.tld, lists and
# negations mostly on the last label, 1.5% with a list or a negation as the
# first label, trailing stars. bench/rule_files.sh draws the same list.
#   awk -v want=100000 -f bench/grep_rules.awk NAMES
BEGIN { srand(7); if (want == "") want = 100000 }
NR % 11 == 0 && made < want {
  if (rand() < 0.33) $0 = "x" int(rand() * 1000000) "." $0
  n = split($0, l, "."); rest = substr($0, length(l[1]) + 2); head = substr($0, 1, length($0) - length(l[n]))
  r = rand()
  if (r < 0.60 || n < 3) rule = $0
  else if (r < 0.85) rule = "*." rest
  else if (r < 0.90) rule = head "[" l[n] "|net|org]"
  else if (r < 0.93) rule = head "!" l[n]
  else if (r < 0.94) rule = "[" l[1] "|www|mail]." rest
  else if (r < 0.945) rule = "!" l[1] "." rest
  else rule = l[1] "." l[2] ".*"
  if (!seen[rule]++) { print rule; made++ }
}
