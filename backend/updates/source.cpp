/*
 * Gives the updater one of two sources behind the same interface. The disabled one answers with
 * constants and a stripped descriptor. The system one gathers descriptor, installation facts and
 * bundle path in its constructor, then passes them to the free functions that check, install and
 * sweep. Without a bundle path, install fails and tidy does nothing.
 */
#include "updates/source.h"

#include <mutex>

#include "updates/descriptor.h"

namespace nolu {

namespace {

class DisabledSource : public UpdateSource {
 public:
  updates::Descriptor descriptor() override {
    // The builtin descriptor's name and version, without its feed.
    updates::Descriptor d = updates::builtinDescriptor();
    d.url.clear();
    d.publicKey.clear();
    return d;
  }
  bool enabled() override { return false; }
  bool releaseBuild() override { return false; }
  std::string executable() override { return {}; }
  Result<std::optional<updates::Release>> check(const updates::CancelToken&) override {
    // The inner optional is spelled out so that the result is a success holding no release, which
    // callers can tell from an error.
    return std::optional<updates::Release>{};
  }
  Status install(const updates::Release&, const updates::CancelToken&,
                 const updates::Progress&) override {
    return fail("updates are not part of this build");
  }
};

}  // namespace

std::shared_ptr<UpdateSource> disabledUpdateSource() { return std::make_shared<DisabledSource>(); }

}  // namespace nolu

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
    // A caller arriving during the probe waits in call_once, so enabled_ is set before this read.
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
    // Qualified, because the plain name would find this method and not the free function.
    return updates::install(descriptor_, release.feed, *bundle_, cancel, progress);
  }

  void tidy() override {
    if (bundle_) sweep(*bundle_);
  }

 private:
  // Members are initialized in declaration order: facts_ is computed from descriptor_ and bundle_
  // from facts_, so these three must keep this sequence.
  const Descriptor descriptor_;
  const InstallationFacts facts_;
  const std::optional<std::string> bundle_;
  std::once_flag enabledOnce_;
  bool enabled_ = false;
};

}  // namespace

std::shared_ptr<UpdateSource> systemUpdateSource() { return std::make_shared<SystemSource>(); }

}  // namespace nolu::updates
