// The peer-list models a session object owns. Only what the session models use of them is
// here (the file-transfer, terminal, chat, server, file-log, account and peer-tab models have
// their own files); their own windows fill in the rest.
#pragma once
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/file_jobs.h"
#include "models/file_model.h"
#include "models/peer_tab_model.h"
#include "runtime/future.h"
#include "runtime/observable.h"
