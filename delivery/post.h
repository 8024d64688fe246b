#pragma once

#include "formpost.h"

#include <QMetaType>
#include <QString>

// One request for the results web site: the path and the form fields that follow the
// identifier and the password, which are added when it is sent.
struct Post
{
    QString path;
    FormPost::Utf8Fields fields;
};
Q_DECLARE_METATYPE(Post)
