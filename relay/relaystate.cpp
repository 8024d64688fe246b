#include "relaystate.h"

#include <tuple>

namespace {

auto fields(const RelayState &s)
{
    return std::tie(s.link, s.host, s.port, s.linkRetryAt, s.linkLostAt, s.linkDied,
                    s.discoveryProblem, s.discoveryPort, s.site, s.siteSince, s.siteCause,
                    s.siteStatus, s.siteRetryAt, s.failingLines, s.failingLinesSince,
                    s.failingLinesStatus, s.failingLinesCause, s.received, s.rejected, s.accepted,
                    s.waiting, s.refused, s.fromLastRun, s.eventPosts, s.event, s.eventAt);
}

} // namespace

bool RelayState::operator==(const RelayState &other) const
{
    return fields(*this) == fields(other);
}
