// A temporary stdio stream whose text the test can read back: stands in for
// the message stream.
#pragma once

#include <cstdio>
#include <string>

class CaptureStream {
 public:
  CaptureStream() : file_(std::tmpfile()) {}
  ~CaptureStream() {
    if (file_) std::fclose(file_);
  }
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  std::FILE* get() const { return file_; }

  std::string text() const {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    int c;
    while ((c = std::fgetc(file_)) != EOF) out += static_cast<char>(c);
    return out;
  }

 private:
  std::FILE* file_;
};
