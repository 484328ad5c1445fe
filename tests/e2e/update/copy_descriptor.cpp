// The application descriptor of the update test's copies: the feed on
// loopback and the public half of the key pair this build directory made.
// The version and the release flag come from the target.
#include "update-settings.h"
#include "updates/descriptor.cpp"
