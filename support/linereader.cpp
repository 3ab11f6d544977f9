// Line framing over a byte source with a fixed buffer: a line that does not
// fit is gathered across refills into its own string.
#include "support/linereader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace support {

LineReader::LineReader(Source source, size_t bufferSize, size_t maxLine)
    : source_(std::move(source)), buf_(std::max<size_t>(bufferSize, 1)), maxLine_(maxLine) {}

Result<std::string> LineReader::readLine() {
    Result<std::string> r;
    if (failed_) {
        r.err = failed_;
        return r;
    }
    std::string& line = r.value;
    for (;;) {
        const char* start = buf_.data() + begin_;
        const void* nl = std::memchr(start, '\n', end_ - begin_);
        size_t take =
            nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : end_ - begin_;
        if (line.size() + take > maxLine_) {
            failed_ = Error("line too long");
            r.err = failed_;
            line.clear();
            return r;
        }
        line.append(start, take);
        begin_ += take;
        if (nl) return r;

        begin_ = end_ = 0;
        auto n = source_(buf_.data(), buf_.size());
        if (n.err) {
            failed_ = n.err;
        } else if (n.value == 0) {
            failed_ = Error("EOF");
        }
        if (failed_) {
            r.err = failed_;
            line.clear();
            return r;
        }
        end_ = n.value;
    }
}

}  // namespace support
