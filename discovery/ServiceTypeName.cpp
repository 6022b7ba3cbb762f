// SPDX-License-Identifier: MIT
#include "discovery/ServiceTypeName.h"

#include <QStringList>

#include "discovery/ReplyText.h"

namespace discovery {

namespace {

using namespace Qt::StringLiterals;

const QString kForm =
    u"A service type is _name._tcp or _name._udp, or a subtype of one, "
    u"such as _printer._sub._http._tcp."_s;

bool IsLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// What is wrong with a service name's label ("_ipp"), by RFC 6335, section 5.1; empty when
// nothing is.
QString NameProblem(const QString& label) {
    // Checks run in a fixed order and the first problem found is the one reported.
    if (!label.startsWith(u'_'))
        return Format("The service name begins with an underscore: _%s.", {label});
    const QString name = label.mid(1);
    // The size is counted in UTF-16 code units of the part after the underscore.
    if (name.isEmpty() || name.size() > 15)
        return Format("The service name is 1 to 15 letters, digits and hyphens; %s has %d.",
                      {label, QString::number(name.size())});
    bool letter = false;
    for (const QChar c : name) {
        if (!IsLetter(c) && !IsDigit(c) && c != u'-')
            return Format("The service name is letters, digits and hyphens only, not \"%s\".",
                          {QString(c)});
        letter = letter || IsLetter(c);
    }
    // A name made only of digits and hyphens, such as "_123", is refused here.
    if (!letter) return u"The service name needs at least one letter."_s;
    if (name.startsWith(u'-') || name.endsWith(u'-'))
        return u"The service name does not begin or end with a hyphen."_s;
    if (name.contains(u"--"_s)) return u"The service name has no two hyphens in a row."_s;
    return {};
}

}  // namespace

std::variant<AskedType, QString> ParseServiceType(const QString& text) {
    QString type = text.trimmed();
    // ".local." is tried before ".local" so that "_ipp._tcp.local." loses its trailing dot too;
    // only one suffix is removed.
    for (const QString& domain : {u".local."_s, u".local"_s}) {
        if (type.endsWith(domain, Qt::CaseInsensitive)) {
            type.chop(domain.size());
            break;
        }
    }
    if (type.isEmpty()) return u"Type the service type to browse for, such as _ipp._tcp."_s;
    // A split always yields at least one label, so back() is there even for a text without dots.
    const QStringList labels = type.split(u'.');
    const QString protocol = labels.back().toLower();
    if (protocol != u"_tcp" && protocol != u"_udp")
        return u"A service type ends in ._tcp or ._udp, as _ipp._tcp does."_s;
    // Only two labels ("_ipp._tcp") or four with "_sub" as the second ("_printer._sub._http._tcp")
    // are accepted.
    if (labels.size() != 2 && !(labels.size() == 4 && labels[1].toLower() == u"_sub")) return kForm;
    // The service name is the label just before the protocol in both accepted forms.
    const QString& name = labels[labels.size() - 2];
    if (const QString problem = NameProblem(name); !problem.isEmpty()) return problem;
    // Service names ignore case (RFC 6335, section 5.1); written as the network writes them, the
    // type is one row with the one it lists.
    const QString base = name.toLower() + u'.' + protocol;
    if (labels.size() == 2) return AskedType{base.toStdString(), base.toStdString()};

    const QString& subtype = labels[0];
    const QByteArray subtypeBytes = subtype.toUtf8();
    // The limit is counted in UTF-8 bytes, as a DNS label is: the underscore plus 1 to 62 bytes.
    if (!subtype.startsWith(u'_') || subtypeBytes.size() < 2 || subtypeBytes.size() > 63)
        return u"A subtype is an underscore and 1 to 62 more bytes before ._sub., as "
               u"_printer._sub._http._tcp has."_s;
    for (const QChar c : subtype) {
        if (c.category() == QChar::Other_Control || c == u',' || c == u'\\' || c.isSpace())
            return u"A subtype has no blanks, commas, backslashes or control characters."_s;
    }
    // The subtype keeps its case while the base is lowered: "_Printer._sub._HTTP._tcp" gives
    // "_Printer._sub._http._tcp" and the regtype "_http._tcp,_Printer".
    return AskedType{(subtype + u"._sub."_s + base).toStdString(),
                     base.toStdString() + ',' + subtypeBytes.toStdString()};
}

std::string BrowseRegtype(const std::string& name) {
    const size_t sub = name.find("._sub.");
    if (sub == std::string::npos) return name;
    // The 6 is the length of "._sub."; for "_printer._sub._http._tcp" the marker sits at 8, giving
    // "_http._tcp" and "_printer".
    return name.substr(sub + 6) + ',' + name.substr(0, sub);
}

}  // namespace discovery
