// A module program for the demo: a window that lists the ten values the launcher started it with
// (its own path, log-in id, user, password, language, program code, main code and three further
// values). The password is taken from the private channel and only its presence is shown.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "contracts/varnik.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string password = varnik::inheritedPassword();
    const char* names[] = {"Module path",  "Log-in id", "User", "Password", "Language",
                           "Program code", "Main code", "mp1",  "mp2",      "mp3"};
    QWidget window;
    window.setWindowTitle(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() + " - start values");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("This module was started with these values:"));
    auto* table = new QTableWidget(10, 2);
    table->setHorizontalHeaderLabels({"Value", "Content"});
    for (int i = 0; i < 10; ++i) {
        QString content;
        if (i == 0)
            content = QString::fromLocal8Bit(argv[0]);
        else if (i == 3)
            content = password.empty() ? QString("(none received)")
                                       : QString("(received through the private channel, not shown)");
        else if (i < argc)
            content = "\"" + QString::fromLocal8Bit(argv[i]) + "\"";
        else
            content = "(not passed)";
        table->setItem(i, 0, new QTableWidgetItem(names[i]));
        table->setItem(i, 1, new QTableWidgetItem(content));
    }
    table->resizeColumnsToContents();
    layout->addWidget(table);
    auto* close = new QPushButton("Close");
    QObject::connect(close, &QPushButton::clicked, &window, &QWidget::close);
    layout->addWidget(close);
    window.resize(640, 400);
    window.show();
    return app.exec();
}
