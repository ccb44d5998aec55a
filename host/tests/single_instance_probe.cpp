// A start of the program as far as the single-instance check goes: prints what it became
// ("delivered", "failed" or "running"). Running, it prints each forwarded argument list and ends
// after the first one or after five seconds; "abandon" as first argument ends it at once without
// closing its socket, as a crash would.
#include "shell/single_instance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

void print(const QString& line) {
  std::printf("%s\n", qPrintable(line));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  nalvek::shell::SingleInstance instance(arguments.value(1));
  switch (instance.forwardToRunning(arguments.mid(2))) {
    case nalvek::shell::SingleInstance::Forward::Delivered:
      print(QStringLiteral("delivered"));
      return 0;
    case nalvek::shell::SingleInstance::Forward::Failed:
      print(QStringLiteral("failed"));
      return 1;
    case nalvek::shell::SingleInstance::Forward::NoneRunning:
      break;
  }
  if (!instance.listen()) {
    print(QStringLiteral("not listening"));
    return 1;
  }
  print(QStringLiteral("running"));
  if (arguments.value(2) == QStringLiteral("abandon")) std::_Exit(0);
  QObject::connect(&instance, &nalvek::shell::SingleInstance::forwarded, &application,
                   [](const QStringList& forwarded) {
                     print(QStringLiteral("forwarded ") + forwarded.join(u' '));
                     QCoreApplication::quit();
                   });
  QTimer::singleShot(5000, &application, &QCoreApplication::quit);
  return application.exec();
}
