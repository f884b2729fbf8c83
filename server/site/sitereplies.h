// The reply lines of the SITE file commands that report on copies and
// archive jobs. Every text that comes from a file name, an archive entry or
// an error passes through ReplyText, so no CR or LF can end a reply line
// early or start one of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parvex {

// The text with every control character (CR and LF among them) made a blank.
std::string ReplyText(std::string_view text);

// A line of a multi-line reply under the code of the reply that ends it:
// every line of such a reply carries one code, or a client waits for an end
// line that never comes. A line's own "NNN-" gives way to the final reply's
// code; a final reply without a code leaves the line as it is.
std::string UnderFinalCode(std::string_view line, std::string_view finalReply);

// The reply of a SITE job that runs on past what clients wait for without a
// word begins before the job ends, under the code of success; the job's
// lines then go out as they come, and this line whenever the client would
// otherwise hear nothing for that long.
inline constexpr const char* kSiteSuccessCode = "226";
std::string StillWorkingLine();
// The last line of such a reply: the final reply itself when it has the code
// the reply began with; otherwise (the job failed after all) that code with
// "ERROR> " and the final reply's text, so the client still reads one code.
std::string FinalOfBegunReply(std::string_view finalReply, std::string_view begunCode);

// The lines below are built as "226-" lines while their command runs; they
// go out under the code of the final reply (UnderFinalCode).

// SITE COPY: the lines sent while the copy runs and its final reply (an
// empty error text means success).
std::string CopyCopiedLine(std::string_view fileName);
std::vector<std::string> CopySkippedLines(std::string_view fileName, std::string_view reason);
std::string CopyFinalReply(std::string_view errorText);

// SITE ZIP and UNZIP: one line per file packed or unpacked (the file-name
// part of the path given), and the final reply by the number of files.
std::string ZipProgressLine(std::string_view path);
std::string UnzipProgressLine(std::string_view path);
std::string ZipFinalReply(int64_t count);
std::string UnzipFinalReply(int64_t count);
// The final reply of a job that failed, with its own reason.
std::string ZipFailedReply(std::string_view reason);
std::string UnzipFailedReply(std::string_view reason);

}  // namespace parvex
