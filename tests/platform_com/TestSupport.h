// Per-test registry files and temporary paths.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Points the registry at a fresh file of its own for the life of the object.
class ScopedRegistryFile {
 public:
  ScopedRegistryFile()
  {
    // Null when no test is running; the folder name then ends in "none".
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name keep parallel runs apart. Two objects in one test would share the
    // folder, and the second would wipe the first.
    m_dir = std::filesystem::path(testing::TempDir()) /
            ("ombrix-com-" + std::to_string(::getpid()) + "-" + (info ? std::string(info->name()) : "none"));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_path = (m_dir / "registry").string();
    // The text is copied before setenv runs, which may invalidate the pointer from getenv.
    const char* old = std::getenv("OMBRIX_REGISTRY");
    // Keeps "not set" apart from "set but empty" for the destructor.
    m_hadOld = old != nullptr;
    if (old)
      m_old = old;
    ::setenv("OMBRIX_REGISTRY", m_path.c_str(), 1);
  }
  ~ScopedRegistryFile()
  {
    if (m_hadOld)
      ::setenv("OMBRIX_REGISTRY", m_old.c_str(), 1);
    else
      ::unsetenv("OMBRIX_REGISTRY");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  const std::string& path() const { return m_path; }
  const std::filesystem::path& dir() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
  std::string m_path;
  std::string m_old;
  bool m_hadOld = false;
};
