/* The library's version, for C and C++, and the one place the project's
 * version is written: CMake reads it from here, and the programs' --version
 * and qvdomain::Version() give it. */
#ifndef QVDOMAIN_VERSION_H
#define QVDOMAIN_VERSION_H

#define QVDOMAIN_VERSION_MAJOR 0
#define QVDOMAIN_VERSION_MINOR 1
#define QVDOMAIN_VERSION_PATCH 0

#endif /* QVDOMAIN_VERSION_H */
