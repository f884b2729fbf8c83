#include "ftpengine/heaptrim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace parvex;

namespace {

// Sessions come ('+' N), go ('-' N), or the heap is trimmed ('t'); the
// result is which ends, counted from 1, asked for a trim.
struct Step {
    char what;
    int n = 0;
};

std::vector<int> EndsAskingForTrim(const std::vector<Step>& steps) {
    SessionCount sessions;
    std::vector<int> asked;
    int ends = 0;
    for (const Step& step : steps) {
        for (int i = 0; i < step.n && step.what == '+'; ++i)
            sessions.Started();
        for (int i = 0; i < step.n && step.what == '-'; ++i)
            if (++ends, sessions.Ended())
                asked.push_back(ends);
        if (step.what == 't')
            sessions.Trimmed();
    }
    return asked;
}

}  // namespace

// The heap is trimmed once the sessions have fallen to half of their peak, by
// enough of them: after a crowd leaves, never while sessions come and go at
// a steady count, and not for a handful.
TEST(HeapTrim, TrimsWhenTheSessionsHaveFallenFarBelowTheirPeak) {
    std::vector<Step> churn = {{'+', 1000}};
    for (int i = 0; i < 5000; ++i) {
        churn.push_back({'-', 1});
        churn.push_back({'+', 1});
    }
    const struct {
        std::string name;
        std::vector<Step> steps;
        std::vector<int> asked;  // up to the first ask after each trim
    } cases[] = {
        {"a crowd of 1000 leaves", {{'+', 1000}, {'-', 500}, {'t'}}, {500}},
        {"300 leave: the least drop", {{'+', 300}, {'-', 256}, {'t'}}, {256}},
        {"200 leave: too few", {{'+', 200}, {'-', 200}}, {}},
        {"steady churn", churn, {}},
        {"after a trim, the new peak counts", {{'+', 1000}, {'-', 500}, {'t'}, {'-', 256}, {'t'}}, {500, 756}},
        {"a crowd that comes back", {{'+', 1000}, {'-', 400}, {'+', 400}, {'-', 500}, {'t'}}, {900}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EndsAskingForTrim(c.steps), c.asked) << c.name;
}
