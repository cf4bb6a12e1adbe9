// How the connection test writes a measured time.
#include <gtest/gtest.h>

#include "diag/elapsed_text.h"

namespace velmaro {
namespace {

using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

nanoseconds ms(double value) {
    return duration_cast<nanoseconds>(duration<double, std::milli>(value));
}

TEST(DiagElapsedText, RoundsToTheMillisecondAndChoosesTheUnit) {
    const struct {
        double ms;
        const char* text;
    } cases[] = {
        {0, "0s"},       {0.4, "0s"},           {0.5, "1ms"},   {1, "1ms"},   {23, "23ms"},
        {23.5, "24ms"},  {999.4, "999ms"},      {999.6, "1s"},  {1000, "1s"}, {1001, "1.001s"},
        {1010, "1.01s"}, {1234.5678, "1.235s"}, {1500, "1.5s"}, {2000, "2s"}, {2000.4, "2s"},
        {8000, "8s"},    {21034.2, "21.034s"},  {65000, "65s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(elapsedText(ms(c.ms)), c.text) << c.ms << " ms";
}

TEST(DiagElapsedText, ANegativeTimeIsZero) {
    EXPECT_EQ(elapsedText(-ms(5)), "0s");
}

} // namespace
} // namespace velmaro
