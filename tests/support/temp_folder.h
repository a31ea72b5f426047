// The one temporary folder of the tests: a fresh folder of its own under
// $TMPDIR (or /tmp), removed with everything in it when the object goes.
// Entered, it (or a folder in it) is the current folder until then, and
// the current folder before comes back at the end.
#ifndef KESTRUNE_TESTS_SUPPORT_TEMP_FOLDER_H_
#define KESTRUNE_TESTS_SUPPORT_TEMP_FOLDER_H_

#include <string>
#include <string_view>

namespace kestrune::test_support {

class TempFolder {
 public:
  enum class Enter { NO, YES };
  explicit TempFolder(Enter enter = Enter::NO);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's absolute path.
  const std::string& path() const { return path_; }
  // The path of name inside the folder.
  std::string operator/(std::string_view name) const;
  // Makes the folder sub inside it (the folder itself when empty) the
  // current folder for the rest of the object's life.
  void enter(std::string_view sub = {});

 private:
  std::string path_;
  std::string previous_;  // the current folder before enter(); "" until then
};

}  // namespace kestrune::test_support

#endif  // KESTRUNE_TESTS_SUPPORT_TEMP_FOLDER_H_
