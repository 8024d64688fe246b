#pragma once

#include <QString>

// What the results web site expects and what its answers mean: the one place that knows its
// paths and status codes.
namespace SiteProtocol {

const QString showPath = QStringLiteral("/show.php");
const QString hidePath = QStringLiteral("/hide.php");

// What an answer tells of a post.
enum class Answer {
    // Taken by the site.
    Accepted,
    // Refused for good: sending it again would change nothing.
    Refused,
    // The site gave no complete answer.
    NoAnswer,
    // Busy or failing (5xx, 408, 429): the post goes again later.
    Failing,
    // The identifier or the password is refused, or the account unknown (401, 403, 404): the
    // posts wait until they change.
    CredentialsRefused,
    // Sent elsewhere (3xx): the posts wait until the site's address changes.
    Moved,
};

Answer answerOf(int status);
// The post has had its answer and leaves: sending it again would change nothing.
bool isFinal(Answer answer);
// The answer would be the same for the posts behind on the line, sent as this one was: the line
// stops until what it was sent with changes.
bool stopsLine(Answer answer);
// The path for a document's kind (its "dataType"), or an empty string for an unknown kind.
QString pathFor(const QString &kind);
// The line of requests that a request to this path waits in: requests of one line reach the site
// in the order they were made. Publishing and withdrawing the event share one.
QString lineOf(const QString &path);
// Publishing and withdrawing are requests of the user's, not documents of the scoring server.
bool isDocument(const QString &path);
// What the request is about, as the user knows it.
QString requestName(const QString &path);

} // namespace SiteProtocol
