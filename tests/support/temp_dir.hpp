// A private temporary folder for a test, removed with everything in it when the test ends.
#pragma once

#include <string>
#include <string_view>

namespace support {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Writes a file of the given bytes in the folder and returns its path.
    std::string Write(std::string_view name, std::string_view bytes) const;
    // Writes a file of the given bytes at path.
    static void WriteAt(const std::string& path, std::string_view bytes);

  private:
    std::string path_;
};

// The whole contents of a file ("" if it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace support
