/* The C interface: prints the verdict and the repaired pattern. */
#include <qvdomain/QVDomainC.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  struct qvdomain_check_result r;
  int m;
  if (argc != 3) return 1;
  m = qvdomain_matches(argv[1], strlen(argv[1]), argv[2], strlen(argv[2]));
  if (qvdomain_check(argv[1], strlen(argv[1]), argv[2], strlen(argv[2]), &r) != m) return 1;
  printf("%s %s\n", m ? "match" : "no match", r.repaired_pattern);
  return 0;
}
