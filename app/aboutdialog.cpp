/*
 * Builds the about window's rich text once, in the constructor. Fixed HTML fragments are appended
 * to aboutText in display order, then the escaped placeholder tokens are swapped for the build's
 * name, version and date constants. The result goes to the form's text browser, and html() returns
 * the same string afterwards. The destructor frees the form that the constructor created.
 */
#include "app/aboutdialog.h"
#include "ui_aboutdialog.h"

#include "app/version.h"
#include "logging/loggers.h"

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::AboutDialog)
{
    ui->setupUi(this);

    // The placeholders are written with entities so that a forgotten
    // replacement shows up as a visible name in angle brackets.
    aboutText.append("<h2><strong>&lt;SW_NAME&gt; v&lt;SW_VERSION&gt;</strong></h2>");
    aboutText.append("<h3><strong>Copyright &copy; &lt;date&gt; Norvato. All rights reserved.</strong></h3>");
    aboutText.append("<p><strong>Norvato</strong><br>"
                     "Web: <a href=\"https://www.norvato.example/\">www.norvato.example</a><br>"
                     "Mail: <a href=\"mailto:support@norvato.example\">support@norvato.example</a></p>");
    aboutText.append("<p>Compatible Power Supplies Models:</p>");
    aboutText.append("<ul>");
    aboutText.append("<li> KORV-MX - all variants</li>");
    aboutText.append("<li> KORV-MX-Q - all variants</li>");
    aboutText.append("<li> KORV-MX-3T4 - all variants</li>");
    aboutText.append("<li> TELU - all variants</li>");
    aboutText.append("</ul>");
    aboutText.append(
        "<p align='justify'>Permission is hereby granted, free of charge, to any person obtaining a copy "
        "of this software and associated documentation files (the &quot;Software&quot;), to deal in the "
        "Software without restriction, including without limitation the rights to use, copy, modify, "
        "merge, publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons "
        "to whom the Software is furnished to do so, subject to the following conditions:</p>");
    aboutText.append(
        "<p align='justify'>The above copyright notice and this permission notice shall be included in all "
        "copies or substantial portions of the Software.</p>");
    aboutText.append(
        "<p align='justify'>THE SOFTWARE IS PROVIDED &quot;AS IS&quot;, WITHOUT WARRANTY OF ANY KIND, EXPRESS "
        "OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR "
        "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY "
        "CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, "
        "OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.</p>");

    // Replacement runs only after every fragment is appended, so a token is found whichever
    // fragment holds it. Each call replaces every occurrence, so a token used twice is filled in
    // twice. Only the exact escaped, case-sensitive spelling matches.
    aboutText.replace("&lt;SW_VERSION&gt;", QString(SW_VERSION), Qt::CaseSensitive);
    aboutText.replace("&lt;date&gt;", QString(SW_DATE), Qt::CaseSensitive);
    aboutText.replace("&lt;SW_NAME&gt;", QString(SW_NAME), Qt::CaseSensitive);

    // The string is parsed as rich text, so the entities render as their characters and the tags
    // as formatting.
    ui->textBrowser->setHtml(aboutText);
    // With this set, clicking the web or mail link hands the address to the desktop's handler
    // instead of navigating inside the browser.
    ui->textBrowser->setOpenExternalLinks(true);

    aboutDialogLogger->info("AboutDialog initialized");
}

AboutDialog::~AboutDialog()
{
    // The form was allocated with new in the constructor and is owned only through this raw
    // pointer.
    delete ui;
    aboutDialogLogger->info("AboutDialog destroyed");
}
