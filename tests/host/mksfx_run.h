// Running the built mksfx (and other programs) as black boxes from the builder's tests: arguments passed
// as they are, without a shell's interpretation, both output streams captured.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace mksfxtest {

inline std::string Mksfx() { return sfxtest::BinaryDir() + "/tools/mksfx"; }

inline std::string ShellQuote(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline std::string ReadText(const std::string &path) {
  sfxtest::Bytes b = sfxtest::ReadFile(path);
  return std::string(b.begin(), b.end());
}

struct Result {
  int status;
  std::string out, err;
};

// `prefix` goes in front of the program in the shell command (a folder change, variables).
inline Result RunProgram(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd = "", const std::string &prefix = "") {
  sfxtest::TempDir capture;
  std::string command;
  if (!cwd.empty())
    command = "cd " + ShellQuote(cwd) + " && ";
  command += prefix + ShellQuote(program);
  for (const auto &a : args)
    command += " " + ShellQuote(a);
  command += " >" + ShellQuote(capture.file("out")) + " 2>" + ShellQuote(capture.file("err")) + " </dev/null";
  Result r;
  r.status = sfxtest::Run(command);
  r.out = ReadText(capture.file("out"));
  r.err = ReadText(capture.file("err"));
  return r;
}

inline Result RunMksfx(const std::vector<std::string> &args) { return RunProgram(Mksfx(), args); }

} // namespace mksfxtest
