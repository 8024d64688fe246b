#pragma once

// Why the results web site gave no complete answer to a request.
namespace Unanswered {

// Silence of the site after which a request is given up.
constexpr long silenceSeconds = 30;

enum Cause {
    Answered,
    NameNotFound,
    ConnectionRefused,
    BadCertificate,
    // Nothing came for silenceSeconds.
    Silent,
    // The reply broke off, or had not all come by the deadline.
    Cut,
    // The site's address cannot be used (malformed, not http or https).
    BadAddress,
};

} // namespace Unanswered
