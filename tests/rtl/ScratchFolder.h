// A folder of its own for one test, removed with everything in it afterwards.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "rtl/Strings.h"

class ScratchFolder : public ::testing::Test {
protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fPath = std::filesystem::temp_directory_path() /
            (std::string("metaclear-") + info->test_suite_name() + "-" + info->name() + "-" +
             RunToken());
    std::filesystem::remove_all(fPath);
    std::filesystem::create_directories(fPath);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }

  static std::filesystem::path U8Path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  }
  static std::string U8(const std::filesystem::path& path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
  }

  std::filesystem::path Path(const std::string& name = "") const { return fPath / U8Path(name); }
  // The folder as the runtime layer takes it: ending with a delimiter.
  rtl::String Folder() const { return rtl::Utf8ToString(U8(fPath / "")); }
  rtl::String Name(const std::string& name) const { return rtl::Utf8ToString(U8(Path(name))); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The names in the folder, sorted: to see that nothing was left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fPath)) {
      names.push_back(U8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  // Tells this run of the tests from others that run at the same time (the
  // same tests in other locales).
  static const std::string& RunToken() {
    static const std::string token = std::to_string(std::random_device()());
    return token;
  }

  std::filesystem::path fPath;
};
