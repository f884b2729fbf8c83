// Feeds arbitrary bytes to the administration service's request parser, in
// pieces whose sizes the input chooses, and checks that the pieces give the
// same request as the whole; the checks that run on a parsed request (host,
// cross-site marks, the file rule) get its fields.
#include "server/http/httpanswer.h"
#include "server/http/httpfiles.h"
#include "server/http/httprequest.h"
#include "server/http/httpsecurity.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace parvex;

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

bool SameRequest(const HttpRequest& a, const HttpRequest& b) {
    return a.Method == b.Method && a.Target == b.Target && a.Path == b.Path && a.Version == b.Version &&
           a.Headers == b.Headers && a.Body == b.Body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Small limits, so that the inputs reach them.
    HttpLimits limits;
    limits.MaxHead = 512;
    limits.MaxBody = 256;
    const std::size_t step = data[0] % 17 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    HttpRequestParser whole(limits);
    whole.Feed(bytes);
    HttpRequestParser pieces(limits);
    for (std::size_t at = 0; at < bytes.size(); at += step) pieces.Feed(bytes.substr(at, step));

    Check(whole.state() == pieces.state());
    if (whole.state() == HttpRequestParser::State::Failed) {
        Check(whole.ErrorStatus() == pieces.ErrorStatus());
        Check(!HttpReason(whole.ErrorStatus()).empty());
        HttpAnswerBytes(whole.AnswerVersion(), ErrorAnswer(whole.ErrorStatus()));
        return 0;
    }
    if (whole.state() != HttpRequestParser::State::Complete) return 0;

    HttpRequest request = whole.Request();
    Check(SameRequest(request, pieces.Request()));
    Check(whole.DroppedBytes() == pieces.DroppedBytes());
    Check(request.Body.size() <= limits.MaxBody);
    Check(request.Path == DecodeSpaces(request.Target));
    request.LocalAddress = "127.0.0.1";
    request.LocalPort = 8080;
    IsCrossSiteRequest(request);
    IsTrustedHost(request, {"localhost"});
    const std::string host = LinkHost(request);
    Check(host.find_first_of("<>\"'& ") == std::string::npos);
    const AdminFileTarget target = MapAdminPath(request.Path);
    const std::string segments = "/" + target.Relative + "/";
    Check(segments.find("/../") == std::string::npos && segments.find("/./") == std::string::npos);
    Check(target.Relative.find('\\') == std::string::npos);
    HttpAnswerBytes(request.Version, NotFoundAnswer(request.Target));
    return 0;
}
