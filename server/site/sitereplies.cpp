/*
 * Builds the reply lines of SITE COPY, ZIP and UNZIP as plain strings. Every outside text passes
 * through ReplyText. UnderFinalCode and FinalOfBegunReply fit lines under one reply code, so a
 * multi-line reply that began early still ends with the code it began with.
 */
#include "server/site/sitereplies.h"

#include "server/logs/mainlog.h"
#include "datamodel/helpers.h"
#include "server/site/filecore.h"

#include <algorithm>
#include <cctype>

namespace parvex {

std::string ReplyText(std::string_view text) { return CleanLogText(text); }

namespace {

// Only the first three characters are checked; nothing is asked of what follows them.
bool StartsWithCode(std::string_view text) {
    return text.size() >= 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
           std::isdigit(static_cast<unsigned char>(text[1])) && std::isdigit(static_cast<unsigned char>(text[2]));
}

}  // namespace

// A line's own "NNN-" is dropped only when its dash is there. For the final reply "451 COPY failed
// with: x", the line "226-Copied: a" becomes "451-Copied: a" and "hello" becomes "451-hello".
std::string UnderFinalCode(std::string_view line, std::string_view finalReply) {
    if (!StartsWithCode(finalReply)) return std::string(line);
    std::string text(StartsWithCode(line) && line.size() >= 4 && line[3] == '-' ? line.substr(4) : line);
    return std::string(finalReply.substr(0, 3)) + "-" + text;
}

std::string StillWorkingLine() { return std::string(kSiteSuccessCode) + "-Still working."; }

std::string FinalOfBegunReply(std::string_view finalReply, std::string_view begunCode) {
    // A reply counts as coded only when its three digits stand alone or are followed by a blank,
    // so a "226-" line is taken as plain text. With begun code "226", "226 ZIP succeeded, 3 files
    // zipped." passes unchanged, while "451 ZIP failed with: x" becomes "226 ERROR> ZIP failed
    // with: x".
    const bool coded = StartsWithCode(finalReply) && (finalReply.size() == 3 || finalReply[3] == ' ');
    if (coded && finalReply.substr(0, 3) == begunCode) return std::string(finalReply);
    std::string text = Trim(coded ? finalReply.substr(std::min<std::size_t>(4, finalReply.size())) : finalReply);
    if (text.empty()) text = "The command ended without a reply.";
    return std::string(begunCode) + " ERROR> " + ReplyText(text);
}

std::string CopyCopiedLine(std::string_view fileName) { return "226-Copied: " + ReplyText(NamePart(fileName)); }

std::vector<std::string> CopySkippedLines(std::string_view fileName, std::string_view reason) {
    return {"226-SKIPPED: " + ReplyText(NamePart(fileName)), "226-       : " + ReplyText(reason)};
}

std::string CopyFinalReply(std::string_view errorText) {
    if (errorText.empty()) return "226 COPY succeeded";
    return "451 COPY failed with: " + ReplyText(errorText);
}

std::string ZipProgressLine(std::string_view path) { return "226-Zipped " + ReplyText(NamePart(path)); }

std::string UnzipProgressLine(std::string_view path) { return "226-Unzipped " + ReplyText(NamePart(path)); }

std::string ZipFinalReply(int64_t count) {
    if (count < 1) return "226 WARNING> NO files zipped.";
    return "226 ZIP succeeded, " + std::to_string(count) + " files zipped.";
}

std::string UnzipFinalReply(int64_t count) {
    if (count >= 1) return "226 UNZIP succeeded, " + std::to_string(count) + " files un-zipped.";
    return "226 WARNING> NO files unzipped.";
}

std::string ZipFailedReply(std::string_view reason) { return "451 ZIP failed with: " + ReplyText(reason); }

std::string UnzipFailedReply(std::string_view reason) { return "451 UNZIP failed with: " + ReplyText(reason); }

}  // namespace parvex
