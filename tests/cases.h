// The inputs of the test tables, for the tests that hold every caller of the
// library to the program's output on the same cases.
#ifndef QVDOMAIN_TESTS_CASES_H
#define QVDOMAIN_TESTS_CASES_H

#include <string>
#include <utility>
#include <vector>

namespace cases {

using Pair = std::pair<std::string, std::string>;  // pattern, name

std::vector<Pair> MatcherPairs();              // the matcher's tables
std::vector<std::string> ValidatorPatterns();  // the control-mode tables
std::vector<std::string> ValidatorNames();     // the match-mode table
std::vector<Pair> DriverPairs();               // the driver's tables

}  // namespace cases

#endif
