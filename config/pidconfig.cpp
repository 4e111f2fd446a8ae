/*
 * Converts one PID record between its 20 text members and a JSON object. keys() and both fields()
 * overloads list the same names in the same order, so index i pairs a JSON key with a member. The
 * constructor, values(), read() and write() all walk those parallel arrays. read() may be called
 * only to validate, leaving the members untouched.
 */
#include "config/pidconfig.h"

#include "widgets/message_box.h"
#include "logging/loggers.h"

#include <QJsonValue>

const std::array<const char*, PIDConfig::KEY_COUNT>& PIDConfig::keys()
{
    // This order must match fields(); reordering either list pairs a key with the wrong member.
    static const std::array<const char*, KEY_COUNT> names = {
        "PIDI_Kp_v", "PIDI_Ki_v", "PIDI_Kd_v", "PIDI_Kp_i", "PIDI_Ki_i", "PIDI_Kd_i", "PIDI_V_max",
        "PIDI_V_min", "PIDI_I_max", "PIDI_I_min", "PIDV_Kp_v", "PIDV_Ki_v", "PIDV_Kd_v", "PIDV_Kp_i",
        "PIDV_Ki_i", "PIDV_Kd_i", "PIDV_I_max", "PIDV_I_min", "PIDV_V_max", "PIDV_V_min"};
    return names;
}

PIDConfig::PIDConfig(const std::array<QString, KEY_COUNT>& values)
{
    auto target = fields();
    for (int i = 0; i < KEY_COUNT; ++i)
        *target[i] = values[i];
    pidConfigLogger->info("PIDConfig created");
}

std::array<QString*, PIDConfig::KEY_COUNT> PIDConfig::fields()
{
    return {&PIDI_Kp_v, &PIDI_Ki_v, &PIDI_Kd_v, &PIDI_Kp_i, &PIDI_Ki_i, &PIDI_Kd_i, &PIDI_V_max,
            &PIDI_V_min, &PIDI_I_max, &PIDI_I_min, &PIDV_Kp_v, &PIDV_Ki_v, &PIDV_Kd_v, &PIDV_Kp_i,
            &PIDV_Ki_i, &PIDV_Kd_i, &PIDV_I_max, &PIDV_I_min, &PIDV_V_max, &PIDV_V_min};
}

std::array<const QString*, PIDConfig::KEY_COUNT> PIDConfig::fields() const
{
    return {&PIDI_Kp_v, &PIDI_Ki_v, &PIDI_Kd_v, &PIDI_Kp_i, &PIDI_Ki_i, &PIDI_Kd_i, &PIDI_V_max,
            &PIDI_V_min, &PIDI_I_max, &PIDI_I_min, &PIDV_Kp_v, &PIDV_Ki_v, &PIDV_Kd_v, &PIDV_Kp_i,
            &PIDV_Ki_i, &PIDV_Kd_i, &PIDV_I_max, &PIDV_I_min, &PIDV_V_max, &PIDV_V_min};
}

std::array<QString, PIDConfig::KEY_COUNT> PIDConfig::values() const
{
    std::array<QString, KEY_COUNT> result;
    const auto source = fields();
    for (int i = 0; i < KEY_COUNT; ++i)
        result[i] = *source[i];
    return result;
}

bool PIDConfig::read(const QJsonObject& json, bool isToApplt, QString* problem)
{
    pidConfigLogger->trace("read called");

    // All keys are checked before anything is stored, so a bad file never
    // leaves a half-filled record behind.
    for (const char* key : keys()) {
        // A missing key yields an undefined value, so it fails here like a string or null would.
        if (!json.value(key).isDouble()) {
            const QString text = QString(key) + " should be a number.";
            pidConfigLogger->error("JSON error, {}", text);
            if (problem)
                *problem = text;
            else
                message_box::warning(nullptr, "JSON error", text, QMessageBox::Ok);
            return false;
        }
    }
    // Validation-only call: the members keep their previous text.
    if (!isToApplt)
        return true;

    auto target = fields();
    for (int i = 0; i < KEY_COUNT; ++i)
        *target[i] = QString::number(json.value(keys()[i]).toDouble(0.0), 'g', 6);
    return true;
}

void PIDConfig::write(QJsonObject& json) const
{
    pidConfigLogger->trace("write called");
    const auto source = fields();
    for (int i = 0; i < KEY_COUNT; ++i)
        json.insert(keys()[i], source[i]->toDouble());
}
