// A window with a line edit and a button, for the live accessibility tests.
// Driven by lines on standard input:
//   text <value>      set the field's text
//   focus | blur      focus the field | the button
//   move <x> <y>      move the window
//   resize <w> <h>    resize the window
//   minimize | restore
//   second            open a second window with a field of its own, active
//   activate          make the first window active again
//   quit
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    // A real X11 window on the test's display: the offscreen platform that
    // the rest of the suite runs with has no accessibility bridge.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Accessibility test host");
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setObjectName("query");
    field->setAccessibleName("Query");
    auto* button = new QPushButton("Other", &window);
    layout->addWidget(field);
    layout->addWidget(button);
    window.move(120, 90);
    window.resize(400, 160);
    // Shown once the accessibility bridge is up: Qt connects it after start,
    // and an activation before that is never announced on the bus.
    QTimer bridgeUp;
    QObject::connect(&bridgeUp, &QTimer::timeout, &window, [&] {
        if (!QAccessible::isActive())
            return;
        bridgeUp.stop();
        window.show();
        window.activateWindow();
        field->setFocus();
    });
    bridgeUp.start(10);

    std::unique_ptr<QWidget> second;
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char buffer[256];
        ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            application.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::string command = line.substr(0, line.find(' '));
            std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
            int a = 0, b = 0;
            std::sscanf(rest.c_str(), "%d %d", &a, &b);
            if (command == "text")
                field->setText(QString::fromStdString(rest));
            else if (command == "focus")
                field->setFocus();
            else if (command == "blur")
                button->setFocus();
            else if (command == "move")
                window.move(a, b);
            else if (command == "resize")
                window.resize(a, b);
            else if (command == "minimize")
                window.showMinimized();
            else if (command == "restore")
                window.showNormal();
            else if (command == "second" && !second) {
                second = std::make_unique<QWidget>();
                second->setWindowTitle("Second window");
                auto* secondLayout = new QVBoxLayout(second.get());
                secondLayout->addWidget(new QLineEdit(second.get()));
                second->move(600, 420);
                second->resize(300, 120);
                second->show();
                second->activateWindow();
            } else if (command == "activate")
                window.activateWindow();
            else if (command == "quit")
                application.quit();
        }
    });
    return application.exec();
}
