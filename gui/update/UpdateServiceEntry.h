// The two functions the program looks up in the update-check library.
#pragma once

class QDialog;
class QString;
class QWidget;

extern "C" {
// A new UpdateServiceDialog for the version, owned by the parent.
typedef QDialog* (*KVupdateServiceCreate)(const QString& version, QWidget* parent);
// UpdateServiceDialog::checkNow (reportAll) or checkAtStartup.
typedef void (*KVupdateServiceCheck)(QDialog* dialog, bool reportAll);
}

#define KV_UPDATE_SERVICE_CREATE "kvUpdateService_create"
#define KV_UPDATE_SERVICE_CHECK "kvUpdateService_check"
