// The sample screensaver's runtime library. The installer asks it for its
// version and installs the copy it carries when the one on the system is
// older than 2. AQ_RUNTIME_VERSION is set by the build, so that tests can
// make an older copy too.
#ifndef AQ_RUNTIME_VERSION
#error "AQ_RUNTIME_VERSION must be defined by the build"
#endif

extern "C" __declspec(dllexport) int Version(void) { return AQ_RUNTIME_VERSION; }
