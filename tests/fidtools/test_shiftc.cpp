// Centre shift: hand-worked cases, a per-point reference, self-inverse sizes.
#include "fidtools/shiftc.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using std::size_t;

// Interleaved complex array whose point i holds (i, -i - 0.5).
std::vector<float> numbered(size_t points) {
    std::vector<float> v(2 * points);
    for (size_t i = 0; i < points; ++i) {
        v[2 * i] = static_cast<float>(i);
        v[2 * i + 1] = -static_cast<float>(i) - 0.5f;
    }
    return v;
}

// After the shift, point j must hold the original point src[j].
void expect_moved(const std::vector<float> &v, const std::vector<size_t> &src) {
    ASSERT_EQ(v.size(), 2 * src.size());
    for (size_t j = 0; j < src.size(); ++j) {
        EXPECT_EQ(v[2 * j], static_cast<float>(src[j])) << "point " << j;
        EXPECT_EQ(v[2 * j + 1], -static_cast<float>(src[j]) - 0.5f) << "point " << j;
    }
}

struct HandCase {
    const char *name;
    std::vector<int> dims;
    std::vector<size_t> src;  // original index found at each position afterwards
};

class ShiftcByHand : public testing::TestWithParam<HandCase> {};

TEST_P(ShiftcByHand, MovesPointsAsWorkedOut) {
    const HandCase &c = GetParam();
    std::vector<float> v = numbered(c.src.size());
    EXPECT_EQ(0, shiftc(v.data(), c.dims.data(), static_cast<int>(c.dims.size())));
    expect_moved(v, c.src);
}

// 4x3 (4 fastest): (k0, k1) -> ((k0 + 2) % 4, (k1 + 1) % 3). Row 0 of the
// result is old row 2 rotated by two, row 1 is old row 0, row 2 is old row 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShiftcByHand,
    testing::Values(HandCase{"n1", {1}, {0}},
                    HandCase{"n2", {2}, {1, 0}},
                    HandCase{"n4", {4}, {2, 3, 0, 1}},
                    HandCase{"n5", {5}, {3, 4, 0, 1, 2}},
                    HandCase{"n3x1", {3, 1}, {2, 0, 1}},
                    HandCase{"n1x3", {1, 3}, {2, 0, 1}},
                    HandCase{"n4x3", {4, 3}, {10, 11, 8, 9, 2, 3, 0, 1, 6, 7, 4, 5}},
                    HandCase{"n2x2x2", {2, 2, 2}, {7, 6, 5, 4, 3, 2, 1, 0}}),
    [](const testing::TestParamInfo<HandCase> &i) { return std::string(i.param.name); });

// Reference: visit every destination, find where its value came from by
// undoing the shift index by index.
std::vector<size_t> reference_sources(const std::vector<int> &dims) {
    size_t total = 1;
    for (int d : dims) total *= static_cast<size_t>(d);
    std::vector<size_t> src(total);
    for (size_t j = 0; j < total; ++j) {
        size_t rest = j, from = 0, stride = 1;
        for (int d : dims) {
            const size_t n = static_cast<size_t>(d);
            const size_t k = rest % n;
            rest /= n;
            from += ((k + n - n / 2) % n) * stride;
            stride *= n;
        }
        src[j] = from;
    }
    return src;
}

class ShiftcShapes : public testing::TestWithParam<std::vector<int>> {};

TEST_P(ShiftcShapes, MatchesPerPointReference) {
    const auto &dims = GetParam();
    const auto src = reference_sources(dims);
    std::vector<float> v = numbered(src.size());
    shiftc(v.data(), dims.data(), static_cast<int>(dims.size()));
    expect_moved(v, src);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShiftcShapes,
                         testing::Values(std::vector<int>{8}, std::vector<int>{7},
                                         std::vector<int>{1024}, std::vector<int>{6, 4},
                                         std::vector<int>{5, 7}, std::vector<int>{2, 3, 4},
                                         std::vector<int>{4, 2, 6}, std::vector<int>{3, 1, 5},
                                         std::vector<int>{2, 2, 2, 2}, std::vector<int>{9, 2, 1, 3}));

// With every size even, shifting by n/2 twice is a full turn.
class ShiftcEven : public testing::TestWithParam<std::vector<int>> {};

TEST_P(ShiftcEven, IsSelfInverse) {
    const auto &dims = GetParam();
    size_t total = 1;
    for (int d : dims) total *= static_cast<size_t>(d);
    std::vector<float> v = numbered(total);
    const std::vector<float> orig = v;
    shiftc(v.data(), dims.data(), static_cast<int>(dims.size()));
    EXPECT_NE(v, orig);
    shiftc(v.data(), dims.data(), static_cast<int>(dims.size()));
    EXPECT_EQ(v, orig);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShiftcEven,
                         testing::Values(std::vector<int>{2}, std::vector<int>{8},
                                         std::vector<int>{1024}, std::vector<int>{6, 4},
                                         std::vector<int>{4, 2, 6}, std::vector<int>{2, 2, 2, 2},
                                         std::vector<int>{16, 32}));

TEST(Shiftc, EmptyOrInvalidDimensionsLeaveDataAlone) {
    std::vector<float> v = numbered(4);
    const std::vector<float> orig = v;
    const int zero[] = {0};
    const int neg[] = {4, -1};
    EXPECT_EQ(0, shiftc(v.data(), zero, 1));
    EXPECT_EQ(0, shiftc(v.data(), neg, 2));
    EXPECT_EQ(0, shiftc(v.data(), zero, 0));
    EXPECT_EQ(v, orig);
}

}  // namespace
