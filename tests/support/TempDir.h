/*
 * A fresh directory for one test, removed with everything in it when the
 * test is done. Used by the tests of several components.
 */
#ifndef RP_TESTS_SUPPORT_TEMPDIR_H
#define RP_TESTS_SUPPORT_TEMPDIR_H

#include <string>

namespace rp_test {

class TempDir {
 public:
  // Made under the system's temporary folder, its name starting with
  // prefix; throws std::runtime_error when it cannot be made.
  explicit TempDir(const std::string& prefix = "rp-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace rp_test

#endif  // RP_TESTS_SUPPORT_TEMPDIR_H
