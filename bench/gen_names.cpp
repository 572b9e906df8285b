// Writes N names, one a line, from a fixed seed: 1 to 5 labels of common
// host words or 3 to 12 random letters, then one of 8 suffixes; about 15% of
// them are longer than 32 characters.
//   gen_names N > names.txt
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 5000000;
  static const char* const kWords[] = {"www",    "mail", "smtp", "api", "cdn", "static", "dev",
                                       "test",   "app",  "db",   "vpn", "ns1", "mx",     "admin",
                                       "portal", "shop", "blog", "img", "git", "staging"};
  static const char* const kSuffixes[] = {
      ".example.com", ".example.org",   ".example.net", ".corp.example.com",
      ".test",        ".example.co.uk", ".internal",    ".service.example.com"};
  std::mt19937 rng(20261222);
  // Label counts 1 to 5, most names short.
  std::discrete_distribution<int> labels({52, 30, 12, 4, 2});
  std::uniform_int_distribution<int> word(0, 19), suffix(0, 7), letters(3, 12), letter(0, 25), coin(0, 99);
  std::string line;
  for (long i = 0; i < n; ++i) {
    line.clear();
    const int count = labels(rng) + 1;
    for (int k = 0; k < count; ++k) {
      if (k > 0) line += '.';
      if (coin(rng) < 60) {
        line += kWords[word(rng)];
      } else {
        for (int m = letters(rng); m > 0; --m) line += static_cast<char>('a' + letter(rng));
      }
    }
    line += kSuffixes[suffix(rng)];
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
