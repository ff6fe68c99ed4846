#pragma once

// Symbols are hidden by default across the project; this marks the kit's
// public interface for export from libBrivelUIKit.so.
#define BRIVELUIKIT_EXPORT __attribute__((visibility("default")))
