/*
 * Shows the block diagram of the CC or CV regulation loop, single or fast, in a window whose title
 * names the loop and its mode. Each setter stores the loop type and the fast flag, then calls
 * update. update rebuilds the title and picture from both fields and shows the window, so every
 * setter also opens it.
 */
#include "config/piddialog.h"
#include "ui_piddialog.h"

#include "logging/loggers.h"

#include <QPixmap>

// The diagrams live in a resource file of a static library: make sure its
// registration is linked in and run.
static void initPidResources()
{
    Q_INIT_RESOURCE(pid);
}

namespace {

const char* typeName(EnumPIDType type)
{
    // Any value other than CC is logged as "CV".
    return type == CC ? "CC" : "CV";
}

} // namespace

PIDdialog::PIDdialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::PIDdialog)
{
    initPidResources();
    ui->setupUi(this);
    pidDialogLogger->info("PIDdialog created");
}

PIDdialog::~PIDdialog()
{
    delete ui;
    pidDialogLogger->info("PIDdialog destroyed");
}

void PIDdialog::setTypeAndMode(EnumPIDType PIDType, bool isFast)
{
    pidDialogLogger->trace("setTypeAndMode called, PIDType = {}, isFast = {}", typeName(PIDType), isFast);
    this->PIDType = PIDType;
    this->isFast = isFast;
    update();
}

void PIDdialog::setType(EnumPIDType PIDType)
{
    pidDialogLogger->trace("setType called, PIDType = {}", typeName(PIDType));
    this->PIDType = PIDType;
    update();
}

void PIDdialog::setMode(EnumPIDType PIDType, bool isFast)
{
    pidDialogLogger->trace("setMode called, PIDType = {}, isFast = {}", typeName(PIDType), isFast);
    // With CV shown, setMode(CC, true) leaves the flag as it is but still refreshes and shows the
    // window.
    if (PIDType == this->PIDType)
        this->isFast = isFast;
    update();
}

void PIDdialog::update()
{
    pidDialogLogger->trace("update called");

    QString title = "PID controller ";
    QString picture;
    if (PIDType == CC) {
        title += "CC ";
        picture = isFast ? ":/Images/Images/PIDControllerCCFast.png" : ":/Images/Images/PIDControllerCC.png";
    } else if (PIDType == CV) {
        title += "CV ";
        picture = isFast ? ":/Images/Images/PIDControllerCVFast.png" : ":/Images/Images/PIDControllerCV.png";
    }
    // A fast CV loop gives "PID controller CV fast".
    if (isFast)
        title += "fast";

    setWindowTitle(title);
    // A type that is neither CC nor CV leaves the path empty, so the label is cleared rather than
    // given a path that loads nothing.
    ui->labelImage->setPixmap(picture.isEmpty() ? QPixmap() : QPixmap(picture));
    show();
}
