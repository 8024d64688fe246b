#pragma once

// Organisation and application names; they also locate the settings file and the keyring entry.
void applyApplicationIdentity();
