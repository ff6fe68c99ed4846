#include "style-kit/BrivelUIKit.h"

extern "C" {
// The text keeps two blanks before "PROJECT"; tools that scan binaries for "@(#)" read it as is.
const unsigned char BrivelUIKitVersionString[] = "@(#)PROGRAM:BrivelUIKit  PROJECT:BrivelUIKit-1\n";
const double BrivelUIKitVersionNumber = 1.0;
}
