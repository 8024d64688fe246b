#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

// What the site shows: the event, the last document of each kind and the requests received.
struct SiteState
{
    enum class EventStatus { None, Published, Withdrawn };

    struct Document
    {
        QString username;
        QDateTime received;
        QString json;
    };

    EventStatus eventStatus = EventStatus::None;
    QString eventName;
    QString eventDate;
    QString eventUsername;
    QDateTime eventChanged;
    // Both keyed by endpoint path.
    QMap<QString, Document> documents;
    QMap<QString, int> counts;
};
