#include "updates/source.h"

#include <mutex>

#include "updates/descriptor.h"
#include "updates/install.h"

namespace nolu::updates {

namespace {

class SystemSource : public UpdateSource {
 public:
  SystemSource()
      : descriptor_(builtinDescriptor()),
        facts_(currentInstallation(descriptor_)),
        bundle_(bundleOfExecutable(facts_.executable)) {}

  Descriptor descriptor() override { return descriptor_; }

  bool enabled() override {
    // Probing the bundle's directory creates a directory there: once.
    std::call_once(enabledOnce_, [this] { enabled_ = updatesEnabled(facts_); });
    return enabled_;
  }

  bool releaseBuild() override { return facts_.releaseBuild; }

  std::string executable() override { return facts_.executable; }

  Result<std::optional<Release>> check(const CancelToken& cancel) override {
    return checkFeed(descriptor_, cancel);
  }

  Status install(const Release& release, const CancelToken& cancel,
                 const Progress& progress) override {
    if (!bundle_) return fail(std::string(kInstallPrefix) + "the program lies in no bundle");
    return updates::install(descriptor_, release.feed, *bundle_, cancel, progress);
  }

 private:
  const Descriptor descriptor_;
  const InstallationFacts facts_;
  const std::optional<std::string> bundle_;
  std::once_flag enabledOnce_;
  bool enabled_ = false;
};

}  // namespace

std::shared_ptr<UpdateSource> systemUpdateSource() { return std::make_shared<SystemSource>(); }

}  // namespace nolu::updates
