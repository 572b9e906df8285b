/* The floor a run of qvdomain is measured against: a minimal statically
   linked program that writes OUTPUT_BYTES bytes with a single write. */
#include <unistd.h>

#ifndef OUTPUT_BYTES
#define OUTPUT_BYTES 1
#endif

static char output[OUTPUT_BYTES];

int main(void) { return write(1, output, sizeof output) == (ssize_t)sizeof output ? 0 : 1; }
