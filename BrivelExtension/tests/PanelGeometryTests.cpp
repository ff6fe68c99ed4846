/*
 * Checks the panel's fixed logo geometry: the image frame, and where the logo menu opens relative
 * to that image.
 */
#include "BrivelExtension/PanelGeometry.h"

#include <gtest/gtest.h>

namespace G = BrivelExtension::PanelGeometry;

TEST(PanelGeometry, LogoMenuOpensLeftOfAndBelowTheLogosImage)
{
    EXPECT_EQ(G::logoImageFrame(), (G::Rect { 5, 5, 24, 24 }));
    // The image's lower-left corner at (405, 337): 75 left, 10 below.
    EXPECT_EQ(G::logoMenuLocation({ 405, 313, 24, 24 }), (G::Point { 330, 347 }));
}
