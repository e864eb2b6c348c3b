/*
 * Defines the installer's process-wide state: the prompt switch, off until set, the single spinner
 * the steps share, and the ready condition for each kind.
 */
#include "pkg/op/op_state.h"

#include <chrono>

namespace op {

bool skipPrompts = false;

term::Spinner installerSpinner(term::CharSet9(), std::chrono::milliseconds(100));

const std::map<std::string, std::string> waitConditions = {
    {"deployment", "Available"},
    {"statefulset", "Ready"},
    {"pod", "Ready"},
    {"job", "Complete"},
    {"cluster", "Ready=True"},
    {"rabbitmqcluster", "AllReplicasReady=True"},
    {"cendrixrelease", "Deployed=True"},
    {"cendrixdeploy", "Deployed=True"},
};

}  // namespace op
