// Buffered line reader: returns one line at a time, up to and including its
// line feed, however many fills of the buffer the line spans. A line longer
// than the limit ends the stream with an error instead of exhausting memory;
// the bytes of an unfinished last line are dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/error.h"

namespace support {

class LineReader {
  public:
    // Reads at least one byte into the buffer; 0 means the end of the stream.
    using Source = std::function<Result<size_t>(char* buf, size_t size)>;

    static constexpr size_t kBufferSize = size_t{1} << 20;  // 1 MiB
    static constexpr size_t kMaxLine = size_t{64} << 20;    // 64 MiB

    explicit LineReader(Source source, size_t bufferSize = kBufferSize, size_t maxLine = kMaxLine);

    // The next line with its line feed. At the end of the stream the error
    // is "EOF"; after any error every later call returns the same error.
    Result<std::string> readLine();

  private:
    Source source_;
    std::vector<char> buf_;
    size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
    size_t end_ = 0;
    size_t maxLine_;
    Error failed_;
};

}  // namespace support
