/*
 * Writes the status as one object with all its keys present; an empty reason or lastCheck becomes
 * an empty string.
 */
#include "updates/status.h"

namespace nolu {

void writeJson(json::Writer& w, const UpdateStatus& s) {
  w.beginObject();
  w.key("version").string(s.Version);
  w.key("configured").boolean(s.Configured);
  w.key("enabled").boolean(s.Enabled);
  w.key("reason").string(s.Reason);
  w.key("automaticChecks").boolean(s.AutomaticChecks);
  w.key("lastCheck").string(s.LastCheck);
  w.endObject();
}

}  // namespace nolu
