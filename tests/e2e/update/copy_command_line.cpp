// The command line of the update test's copies, so --version answers with the
// version the copy was built as.
#include "app/command_line.cpp"
