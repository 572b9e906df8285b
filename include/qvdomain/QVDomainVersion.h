/* The library's version, for C and C++: the project's version, which a test
 * holds to the one the build is configured with. */
#ifndef QVDOMAIN_VERSION_H
#define QVDOMAIN_VERSION_H

#define QVDOMAIN_VERSION_MAJOR 0
#define QVDOMAIN_VERSION_MINOR 1
#define QVDOMAIN_VERSION_PATCH 0

#endif /* QVDOMAIN_VERSION_H */
