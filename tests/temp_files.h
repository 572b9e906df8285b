// Files and folders of a test's own, removed with the objects that made them.
#ifndef QVDOMAIN_TESTS_TEMP_FILES_H
#define QVDOMAIN_TESTS_TEMP_FILES_H

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qvdomain::test {

// A file holding the given bytes.
struct TempFile {
  std::string Path;  // where it is

  explicit TempFile(const std::string& bytes) {
    char path[] = "/tmp/qvdomain-test-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    Path = path;
  }
  ~TempFile() { std::remove(Path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

// A folder, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qvdomain-test.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace qvdomain::test

#endif
