// The floor for qvdomain-grep: the names of a file already in memory, each
// judged by Pattern::Matches in a loop. Prints the count and the loop's time.
//   grep_loop PATTERN FILE
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <qvdomain/QVDomain.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string_view> names;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    names.emplace_back(text.data() + at, nl - at);
    at = nl + 1;
  }
  const qvdomain::Pattern pattern{argv[1]};
  const auto start = std::chrono::steady_clock::now();
  unsigned long count = 0;
  for (std::string_view n : names) count += pattern.Matches(n) ? 1 : 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%lu %.3f\n", count, seconds);
  return 0;
}
