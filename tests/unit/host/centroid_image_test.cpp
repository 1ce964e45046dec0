// Where a cluster's centroid lands on the image four times finer than the pixels.
#include "host/cli/centroid_image.h"

#include <gtest/gtest.h>

namespace {

using brix::cluster::Cluster;
using hostcli::CentroidImage;

TEST(CentroidImage, ACentroidLandsInTheFineCellOfItsPlace) {
    const struct {
        double x, y;
        std::uint32_t column, row;
    } cases[] = {
        {0.0, 0.0, 2, 2},  // a pixel's middle: the third of its four cells
        {255.0, 255.0, 1022, 1022},
        {10.5, 3.0, 44, 14},  // halfway between two pixels: on the line between them
        {10.49, 3.25, 43, 15},
        {-0.5, 255.49, 0, 1023},  // the matrix's outer edges
        {-3.0, 300.0, 0, 1023},   // beyond them: the outermost cell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        CentroidImage image;
        Cluster cluster;
        cluster.x = c.x;
        cluster.y = c.y;
        image.add({&cluster, 1});
        EXPECT_EQ(image.at(c.column, c.row), 1u);
    }
}

}  // namespace
