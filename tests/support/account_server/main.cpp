// kr-account-server [--port N] [--seed state.json] [--log requests.jsonl] [--port-file F]
// Serves the loopback account server until it is stopped; prints its address first.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "account_server.h"

// Builds the server from the command line and then hands control to the Qt event loop. The order
// matters: the seed and the log are in place before the port opens, and the port is known before
// it is published. A failure in any of those steps returns 2 before the loop starts.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser args;
  args.addHelpOption();
  args.addOption({"port", "Port on 127.0.0.1 (0: a free one).", "port", "0"});
  args.addOption({"seed", "State to start from (JSON).", "file"});
  args.addOption({"log", "Request log, one JSON line per request.", "file"});
  args.addOption({"port-file", "Writes the chosen port there.", "file"});
  args.process(app);

  kestrune::test::AccountServer server;
  if (args.isSet("seed")) {
    QFile f(args.value("seed"));
    if (!f.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", qPrintable(args.value("seed")));
      return 2;
    }
    try {
      server.seed(kestrune::test::ServerJson::parse(f.readAll().toStdString()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bad seed: %s\n", e.what());
      return 2;
    }
  }
  if (args.isSet("log") && !server.setLogFile(args.value("log"))) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(args.value("log")));
    return 2;
  }
  if (!server.listen(static_cast<quint16>(args.value("port").toUInt()))) {
    std::fprintf(stderr, "cannot listen on port %s\n", qPrintable(args.value("port")));
    return 2;
  }
  if (args.isSet("port-file")) {
    // The number is written under a temporary name and renamed once complete, so a script polling
    // for the port file never reads it half written. The old file goes first because QFile::rename
    // does not overwrite.
    QFile f(args.value("port-file") + ".part");
    if (f.open(QIODevice::WriteOnly)) {
      f.write(QByteArray::number(server.port()));
      f.close();
      QFile::remove(args.value("port-file"));
      f.rename(args.value("port-file"));
    }
  }
  std::printf("listening on %s\n", qPrintable(server.url()));
  // Into a pipe stdout is block buffered, so without the flush a waiting parent would not see the
  // address.
  std::fflush(stdout);
  return app.exec();
}
