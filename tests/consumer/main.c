/* The C interface: prints the verdict and the repaired pattern, after
 * checking that a folding set of the one pattern answers as the folding call
 * and that the loader tells a missing rule file. */
#include <errno.h>
#include <qvdomain/QVDomainC.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  struct qvdomain_check_result r;
  struct qvdomain_string rule;
  struct qvdomain_set* set;
  int m;
  int folded;
  int error = 0;
  if (argc != 3) return 1;
  if (qvdomain_rules_load("/nonexistent/rules.txt", 0, &error) != NULL || error != ENOENT) return 1;
  rule.data = argv[1];
  rule.len = strlen(argv[1]);
  set = qvdomain_set_new_flags(&rule, 1, QVDOMAIN_IGNORE_CASE);
  if (set == NULL) return 1;
  folded = qvdomain_matches_flags(argv[1], strlen(argv[1]), argv[2], strlen(argv[2]), QVDOMAIN_IGNORE_CASE);
  if (qvdomain_set_matches(set, argv[2], strlen(argv[2])) != folded) return 1;
  qvdomain_set_free(set);
  m = qvdomain_matches(argv[1], strlen(argv[1]), argv[2], strlen(argv[2]));
  if (qvdomain_check(argv[1], strlen(argv[1]), argv[2], strlen(argv[2]), &r) != m) return 1;
  printf("%s %s\n", m ? "match" : "no match", r.repaired_pattern);
  return 0;
}
