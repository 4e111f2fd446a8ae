#ifndef PIDCONFIG_H
#define PIDCONFIG_H

#include <QJsonObject>
#include <QString>

#include <array>

// One PID configuration: the gains and output limits of the constant-current
// (PIDI) and constant-voltage (PIDV) loops, each value kept as text, and its
// conversion to and from a JSON object.
class PIDConfig
{
public:
    static constexpr int KEY_COUNT = 20;

    // The JSON keys in record order; the members carry the same names.
    static const std::array<const char*, KEY_COUNT>& keys();

    explicit PIDConfig(const std::array<QString, KEY_COUNT>& values);

    // Checks that every key holds a JSON number; stores the values (six
    // significant digits) only when isToApplt is true and all keys pass.
    // The first failing key is logged and shown, and false is returned.
    // With `problem`, the message is handed back there instead of shown, so
    // that the caller can report several files in one box.
    bool read(const QJsonObject& json, bool isToApplt, QString* problem = nullptr);
    // Puts the 20 values into json as numbers (a text that is not a number
    // becomes 0).
    void write(QJsonObject& json) const;

    // The 20 values in key order.
    std::array<QString, KEY_COUNT> values() const;

    QString PIDI_Kp_v;
    QString PIDI_Ki_v;
    QString PIDI_Kd_v;
    QString PIDI_Kp_i;
    QString PIDI_Ki_i;
    QString PIDI_Kd_i;
    QString PIDI_V_max;
    QString PIDI_V_min;
    QString PIDI_I_max;
    QString PIDI_I_min;
    QString PIDV_Kp_v;
    QString PIDV_Ki_v;
    QString PIDV_Kd_v;
    QString PIDV_Kp_i;
    QString PIDV_Ki_i;
    QString PIDV_Kd_i;
    QString PIDV_I_max;
    QString PIDV_I_min;
    QString PIDV_V_max;
    QString PIDV_V_min;

private:
    std::array<QString*, KEY_COUNT> fields();
    std::array<const QString*, KEY_COUNT> fields() const;
};

#endif // PIDCONFIG_H
