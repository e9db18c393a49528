#pragma once

#include <QUrl>
#include <QUrlQuery>

#include "tests/ZarnKit/Account/FakeCreditsGateway.h"

namespace zarn::test {

// The portal's connect page sends the browser back to the redirect address with a code
// and the state it was given; the gateway redeems that code for "browser-token".
inline void playConnectPortal(FakeCreditsGateway& gateway) {
  using Answer = FakeCreditsGateway::Answer;
  gateway.on("GET /baglan", [](const FakeCreditsGateway::Recorded& r) {
    QUrlQuery query(QUrl(QString::fromStdString(r.path)).query());
    QString back = query.queryItemValue("redirect_uri", QUrl::FullyDecoded) + "/?code=C0DE&state=" +
                   query.queryItemValue("state", QUrl::FullyEncoded);
    return Answer{302, "", {{"Location", back.toStdString()}}};
  });
  gateway.answer("POST /v1/connect/token", 200, R"({"access_token":"browser-token"})");
}

}  // namespace zarn::test
