// The library as an in-process server: registration, class factory,
// dispatch by id and by name, the type library in the file, the event
// source and the apartment rule.

#include "diskfaults.h"
#include "graph/Graph.h"
#include "graph/com/errorinfo.h"
#include "graph/com/kurvolin.h"
#include "graph/com/registry.h"
#include "graph/com/resources.h"
#include "graph/com/typelib.h"
#include "graph/location.h"
#include "graph/profile/profilestrings.h"
#include "graph/server/exports.h"
#include "graphtestsupport.h"
#include "skiprule.h"
#include "tests/support/writecases.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace kurvolin;
using namespace kurvolin::com;

namespace {

// A registry file of its own for one test.
class Registry : public testing::Test {
protected:
  void SetUp() override {
    saved_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.path()));
  }
  void TearDown() override { qputenv("XDG_DATA_HOME", saved_); }
  QString file() const { return dir_.path() + "/labsuite/registry.ini"; }

  QTemporaryDir dir_;
  QByteArray saved_;
};

// A control made through the class factory, released at the end.
class Control : public testing::Test {
protected:
  void SetUp() override {
    IClassFactory *factory = nullptr;
    ASSERT_EQ(DllGetClassObject(&CLSID_Graph, &IID_IClassFactory,
                                reinterpret_cast<void **>(&factory)),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID__Graph,
                                      reinterpret_cast<void **>(&graph_)),
              S_OK);
    factory->Release();
    IControlWidget *site = nullptr;
    ASSERT_EQ(graph_->QueryInterface(IID_IControlWidget,
                                     reinterpret_cast<void **>(&site)),
              S_OK);
    widget_ = qobject_cast<Graph *>(site->Widget());
    site->Release();
    ASSERT_NE(widget_, nullptr);
  }
  void TearDown() override {
    if (graph_)
      graph_->Release();
  }
  HRESULT invoke(DISPID id, std::vector<Variant> args,
                 Variant *result = nullptr, ExcepInfo *excep = nullptr,
                 unsigned *argErr = nullptr) {
    std::reverse(args.begin(), args.end());
    DispParams p;
    p.rgvarg = args.data();
    p.cArgs = static_cast<unsigned>(args.size());
    return graph_->Invoke(id, IID_NULL, 0x0409, DISPATCH_METHOD, &p, result,
                          excep, argErr);
  }

  graphtest::SettingsFolder folder_;
  _Graph *graph_ = nullptr;
  Graph *widget_ = nullptr;
};

// A sink for the event source that counts the calls it gets.
class Sink final : public IDispatch {
public:
  HRESULT QueryInterface(const IID &iid, void **object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID___Graph) {
      *object = static_cast<IDispatch *>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  HRESULT GetTypeInfoCount(unsigned *) override { return ++calls, E_NOTIMPL; }
  HRESULT GetTypeInfo(unsigned, LCID, ITypeInfo **) override {
    return ++calls, E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const IID &, const QString *, unsigned, LCID,
                        DISPID *) override {
    return ++calls, E_NOTIMPL;
  }
  HRESULT Invoke(DISPID, const IID &, LCID, std::uint16_t, DispParams *,
                 Variant *, ExcepInfo *, unsigned *) override {
    return ++calls, E_NOTIMPL;
  }
  int refs = 1;
  int calls = 0;
};

} // namespace

TEST_F(Registry, RegisterCreateByClassIdUpdateByDispatchUnregister) {
  graphtest::SettingsFolder settings;
  // Another class's entry in the same file stays where it is.
  QDir().mkpath(dir_.path() + "/labsuite");
  graphtest::writeFile(file(),
                       "[CLSID\\{11111111-2222-3333-4444-555555555555}]\r\n"
                       "@=Other.Control\r\n");
  ASSERT_EQ(DllRegisterServer(), S_OK);
  profile::ProfileDocument reg;
  ASSERT_TRUE(profile::loadDocument(file(), reg));
  const QString cls = "CLSID\\" + guidToString(CLSID_Graph);
  EXPECT_EQ(reg.value(cls + "\\InprocServer32", "@"), libraryFile());
  EXPECT_EQ(reg.value(cls + "\\InprocServer32", "ThreadingModel"),
            QStringLiteral("Apartment"));
  EXPECT_EQ(reg.value(cls + "\\ProgID", "@"), QStringLiteral("Kurvolin.Graph"));
  EXPECT_EQ(reg.value(cls + "\\TypeLib", "@"), guidToString(LIBID_Kurvolin));
  EXPECT_EQ(reg.value(cls + "\\MiscStatus\\1", "@"),
            QString::number(0x1 | 0x10 | 0x80 | 0x100 | 0x10000 | 0x20000));
  EXPECT_EQ(reg.value(cls + "\\ToolboxBitmap32", "@"),
            libraryFile() + QStringLiteral(", 30000"));
  EXPECT_TRUE(reg.hasSection(cls + "\\Control"));
  EXPECT_EQ(reg.value("TypeLib\\" + guidToString(LIBID_Kurvolin) +
                          "\\1.0\\409\\win32",
                      "@"),
            libraryFile());
  EXPECT_EQ(reg.value("Interface\\" + guidToString(IID__Graph), "@"),
            QStringLiteral("_Graph"));

  // Found by its creation name, loaded by its path, created by class id.
  CLSID clsid;
  ASSERT_EQ(clsidFromProgId(QStringLiteral("Kurvolin.Graph"), clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Graph);
  QString path;
  ASSERT_EQ(inprocServerOf(clsid, path), S_OK);
  void *library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW);
  ASSERT_NE(library, nullptr);
  const auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(
      ::dlsym(library, "DllGetClassObject"));
  const auto canUnloadNow =
      reinterpret_cast<DllCanUnloadNowFn>(::dlsym(library, "DllCanUnloadNow"));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), S_OK);

  IClassFactory *factory = nullptr;
  ASSERT_EQ(getClassObject(&clsid, &IID_IClassFactory,
                           reinterpret_cast<void **>(&factory)),
            S_OK);
  IDispatch *control = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch,
                                    reinterpret_cast<void **>(&control)),
            S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  Variant args[2] = {Variant::i4(3), Variant::r8(12.5)}; // reverse order
  DispParams params{args, nullptr, 2, 0};
  ASSERT_EQ(control->Invoke(0x60030004, IID_NULL, 0, DISPATCH_METHOD, &params,
                            nullptr, nullptr, nullptr),
            S_OK);
  IControlWidget *site = nullptr;
  ASSERT_EQ(control->QueryInterface(IID_IControlWidget,
                                    reinterpret_cast<void **>(&site)),
            S_OK);
  const auto *value = site->Widget()->findChild<QLabel *>("lbl_Wert(3)");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->text(), QStringLiteral("12.5"));
  site->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  control->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
  ::dlclose(library);

  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(graphtest::readFile(file()),
            QByteArray("[CLSID\\{11111111-2222-3333-4444-555555555555}]\r\n"
                       "@=Other.Control\r\n"));
  EXPECT_EQ(clsidFromProgId(QStringLiteral("Kurvolin.Graph"), clsid),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Registry, RegistryLivesUnderTheDataHome) {
  EXPECT_EQ(registryFilePath(), file());
  qunsetenv("XDG_DATA_HOME");
  EXPECT_EQ(registryFilePath(),
            QDir::homePath() + "/.local/share/labsuite/registry.ini");
  // A registry that cannot be written is reported, not a success.
  qputenv("XDG_DATA_HOME", "/proc/no-such-place");
  EXPECT_EQ(DllRegisterServer(), SELFREG_E_CLASS);
}

// Registering and unregistering on a full disk: the registry keeps every
// byte (the classes of other libraries too), the call fails, and the
// program log says which file was not saved and why.
TEST_F(Registry, AFullDiskKeepsTheOldRegistryAndSaysSo) {
  ASSERT_TRUE(QDir().mkpath(dir_.path() + "/labsuite"));
  const QByteArray other = "[CLSID\\{11111111-2222-3333-4444-555555555555}]\r\n"
                           "@=Other.Control\r\n";
  graphtest::writeFile(file(), other);
  const QString told =
      QStringLiteral("Einstellungen nicht gespeichert: %1 (Platte voll)")
          .arg(file());
  QStringList logged;
  static QStringList *into = nullptr;
  into = &logged;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtWarningMsg)
          *into << text;
      });
  {
    const testsupport::DiskFault full(testsupport::DiskFault::FirstWrite,
                                      ENOSPC);
    EXPECT_EQ(DllRegisterServer(), SELFREG_E_CLASS);
  }
  EXPECT_EQ(graphtest::readFile(file()), other);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const QByteArray registered = graphtest::readFile(file());
  {
    const testsupport::DiskFault full(testsupport::DiskFault::Sync, ENOSPC);
    EXPECT_EQ(DllUnregisterServer(), SELFREG_E_CLASS);
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(graphtest::readFile(file()), registered);
  EXPECT_EQ(logged, (QStringList{told, told}));
  EXPECT_EQ(
      QDir(dir_.path() + "/labsuite").entryList(QDir::Files | QDir::Hidden),
      QStringList{QStringLiteral("registry.ini")});
}

// A registry that is no file (a FIFO without a writer, an endless device)
// is neither waited on nor read: the class is not found, registering fails.
TEST_F(Registry, RegistryThatIsNoFileIsRefusedAtOnce) {
  ASSERT_TRUE(QDir().mkpath(dir_.path() + "/labsuite"));
  const QByteArray path = QFile::encodeName(file());
  const std::function<void()> makes[] = {
      [&] { ASSERT_EQ(::mkfifo(path.constData(), 0644), 0); },
      [&] { ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0); }};
  for (const auto &make : makes) {
    QFile::remove(file());
    make();
    QElapsedTimer t;
    t.start();
    CLSID clsid{};
    EXPECT_EQ(clsidFromProgId(QStringLiteral("Kurvolin.Graph"), clsid),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(registryKeyExists(QStringLiteral("Kurvolin.Graph")));
    EXPECT_EQ(DllRegisterServer(), SELFREG_E_CLASS);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(QFileInfo(file()).isFile());
  }
}

// Registering and unregistering write the registry only where it is a
// plain file, none, or a link to a plain file: never through a link into
// nothing (it would have it made in any folder), never into a FIFO, a
// device or a folder.
class RegistryTarget : public Registry {
protected:
  void check(writecases::Under under) {
    using writecases::Under;
    SCOPED_TRACE(writecases::name(under));
    QFile::remove(file());
    QDir().rmdir(file());
    ASSERT_TRUE(QDir().mkpath(dir_.path() + "/labsuite"));
    ASSERT_TRUE(writecases::make(under, file(), outside, "; earlier\r\n"));
    const mode_t before = writecases::typeOf(file());
    // A registry linked in from elsewhere is written where it lies.
    const bool throughLink = under == Under::LinkToFile;
    const bool writable =
        under == Under::Nothing || under == Under::File || throughLink;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(DllRegisterServer(), writable ? S_OK : SELFREG_E_CLASS);
    if (throughLink) {
      QFile kept(outside.victim());
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      EXPECT_TRUE(kept.readAll().contains("Kurvolin.Graph"));
    }
    // A dangling link holds no registration to remove.
    EXPECT_EQ(DllUnregisterServer(), writable || under == Under::DanglingLink
                                         ? S_OK
                                         : SELFREG_E_CLASS);
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(writecases::typeOf(file()),
              writable && !throughLink ? mode_t(S_IFREG) : before);
    if (throughLink) {
      EXPECT_FALSE(QFileInfo::exists(outside.missing()));
      outside.restore();
    } else {
      EXPECT_TRUE(outside.untouched());
    }
    QFile::remove(file());
  }
  writecases::Outside outside;
};

TEST_F(RegistryTarget, WrittenOnlyAsAPlainFile) {
  using writecases::Under;
  for (Under u : {Under::Nothing, Under::File, Under::LinkToFile,
                  Under::DanglingLink, Under::Fifo, Under::Folder})
    check(u);
}

// Only root can make a device node under the registry's name; the common
// writer's own test covers /dev/null for every user.
TEST_F(RegistryTarget, ADeviceUnderTheNameIsLeftAloneAsRoot) {
  NEEDS_ROOT("a device node can only be made by root");
  check(writecases::Under::Device);
}

TEST(TypeLibrary, TheLibraryFileCarriesItsTypeLibrary) {
  const auto tlb = loadTypeLibrary(libraryFile());
  ASSERT_TRUE(tlb.has_value());
  EXPECT_EQ(tlb->library.name, QStringLiteral("Kurvolin"));
  EXPECT_EQ(tlb->library.helpString, QStringLiteral("Kurvolin"));
  EXPECT_EQ(tlb->library.guid, LIBID_Kurvolin);
  EXPECT_EQ(tlb->library.major, 1);
  EXPECT_EQ(tlb->library.minor, 0);
  EXPECT_EQ(tlb->library.lcid, 0x0409u);
  EXPECT_EQ(tlb->library.sysKind, QStringLiteral("win32"));
  EXPECT_TRUE(tlb->library.flags.contains(QStringLiteral("control")));

  const TypeDescription *cls = tlb->find(QStringLiteral("Graph"));
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->kind, TypeKind::CoClass);
  EXPECT_EQ(cls->guid, CLSID_Graph);
  EXPECT_TRUE(cls->hasFlag(QStringLiteral("control")));
  EXPECT_EQ(cls->progId, QStringLiteral("Kurvolin.Graph"));
  EXPECT_EQ(cls->defaultInterface, QStringLiteral("_Graph"));
  EXPECT_EQ(cls->defaultSource, QStringLiteral("__Graph"));

  const TypeDescription *iface = tlb->find(IID__Graph);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->name, QStringLiteral("_Graph"));
  EXPECT_EQ(iface->base, QStringLiteral("IDispatch"));
  for (const char *flag : {"dual", "hidden", "nonextensible", "oleautomation"})
    EXPECT_TRUE(iface->hasFlag(QLatin1String(flag))) << flag;
  struct Method {
    const char *name;
    DISPID id;
    std::uint16_t result;
    std::vector<ParamDescription> params;
  };
  const Method expected[] = {
      {"GetLineBackColor", 0x60030003, VT_VARIANT, {{"Idx", VT_UI1, false}}},
      {"Update",
       0x60030004,
       VT_VOID,
       {{"Valo", VT_R8, true}, {"Index", VT_UI1, true}}},
      {"Update_FrameText", 0x60030005, VT_VOID, {{"Txt", VT_BSTR, true}}},
      {"Update_Background",
       0x60030006,
       VT_VOID,
       {{"Bgcolor", VT_I4, false}, {"Idx", VT_UI1, false}}},
      {"DrawPoint",
       0x60030011,
       VT_VOID,
       {{"NewY", VT_I2, false},
        {"Index", VT_UI1, false},
        {"hPen", VT_I4, false}}},
      {"FileExists", 0x60030014, VT_BOOL, {{"sFile", VT_BSTR, false}}},
      {"Init", 0x60030015, VT_VOID, {{"sFormName", VT_BSTR, false}}},
      {"Refreshs", 0x60030016, VT_VOID, {{"counter", VT_I2, false}}},
      {"Update_LabelLine",
       0x60030017,
       VT_VOID,
       {{"Txt", VT_BSTR, true}, {"Idx", VT_UI1, true}}},
  };
  ASSERT_EQ(iface->methods.size(), std::size(expected));
  for (std::size_t k = 0; k < std::size(expected); ++k) {
    const MethodDescription &m = iface->methods[k];
    const Method &e = expected[k];
    EXPECT_EQ(m.name, QLatin1String(e.name)) << k;
    EXPECT_EQ(m.id, e.id) << e.name;
    EXPECT_EQ(m.result, e.result) << e.name;
    ASSERT_EQ(m.params.size(), e.params.size()) << e.name;
    for (std::size_t p = 0; p < e.params.size(); ++p) {
      EXPECT_EQ(m.params[p].name, e.params[p].name) << e.name;
      EXPECT_EQ(m.params[p].type, e.params[p].type) << e.name;
      EXPECT_EQ(m.params[p].byRef, e.params[p].byRef) << e.name;
    }
  }
  const TypeDescription *events = tlb->find(DIID___Graph);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->name, QStringLiteral("__Graph"));
  EXPECT_EQ(events->kind, TypeKind::DispInterface);
  EXPECT_TRUE(events->methods.empty());
}

TEST(TypeLibrary, ToolboxBitmapIsSixteenByFifteenInSixteenColours) {
  const auto bmp = readResourceFromFile(libraryFile(), "BITMAP", 30000);
  ASSERT_TRUE(bmp.has_value());
  ASSERT_GT(bmp->size(), 54);
  EXPECT_EQ(bmp->left(2), QByteArray("BM"));
  EXPECT_EQ(static_cast<unsigned char>(bmp->at(28)), 4); // bits per pixel
  QImage image;
  ASSERT_TRUE(image.loadFromData(*bmp, "BMP"));
  EXPECT_EQ(image.size(), QSize(16, 15));
  EXPECT_FALSE(readResourceFromFile(libraryFile(), "BITMAP", 1).has_value());
  EXPECT_FALSE(readResourceFromFile("/etc/hostname", "TYPELIB", 1).has_value());
}

TEST(TypeLibrary, BrokenTextsAreNoTypeLibrary) {
  for (const char *text : {"", "KVTLB 2\n", "KVTLB 1\nmethod X 1 void\n",
                           "KVTLB 1\nlibrary L {bad} version=1.0 lcid=0\n",
                           "KVTLB 1\ninterface I {AF92AB6A-7B75-417E-85FB-"
                           "BAF968DA02AA}\n"})
    EXPECT_FALSE(TypeLibrary::parse(text).has_value()) << text;
}

TEST_F(Control, DispatchByIdAndByNameConvertsArguments) {
  // By name, in any case, with parameter names.
  const QString names[] = {QStringLiteral("update"), QStringLiteral("INDEX"),
                           QStringLiteral("Valo")};
  DISPID ids[3] = {};
  ASSERT_EQ(graph_->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 0x60030004);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  const QString unknown = QStringLiteral("Plot");
  EXPECT_EQ(graph_->GetIDsOfNames(IID_NULL, &unknown, 1, 0, ids),
            DISP_E_UNKNOWNNAME);

  // By reference, as Basic passes variables; texts convert to numbers.
  double value = 7.25;
  std::uint8_t index = 2;
  ASSERT_EQ(invoke(dispid::Update,
                   {Variant::ref(VT_R8, &value), Variant::ref(VT_UI1, &index)}),
            S_OK);
  EXPECT_EQ(widget_->lbl_Wert[2]->text(), QStringLiteral("7.25"));
  EXPECT_EQ(value, 7.25);
  ASSERT_EQ(invoke(dispid::Update, {Variant::str("3.5"), Variant::i2(4)}),
            S_OK);
  EXPECT_EQ(widget_->lbl_Wert[4]->text(), QStringLiteral("3.5"));

  QString name = QStringLiteral("Druck");
  ASSERT_EQ(invoke(dispid::Update_LabelLine,
                   {Variant::ref(VT_BSTR, &name), Variant::i4(5)}),
            S_OK);
  EXPECT_EQ(widget_->LabelLine[5]->text(), QStringLiteral("Druck"));
  ASSERT_EQ(
      invoke(dispid::Update_Background, {Variant::i4(255), Variant::i4(5)}),
      S_OK);
  Variant colour;
  ASSERT_EQ(invoke(dispid::GetLineBackColor, {Variant::i2(5)}, &colour), S_OK);
  EXPECT_EQ(colour.vt, VT_I4);
  EXPECT_EQ(colour.lVal, 255);
  ASSERT_EQ(invoke(dispid::Update_FrameText, {Variant::str("Titel")}), S_OK);
  EXPECT_EQ(widget_->Frame->title(), QStringLiteral("Titel"));

  graphtest::writeFile(folder_.path() + "/leer.txt", QByteArray());
  Variant exists;
  ASSERT_EQ(invoke(dispid::FileExists,
                   {Variant::str(folder_.path() + "/leer.txt")}, &exists),
            S_OK);
  EXPECT_EQ(exists.vt, VT_BOOL);
  EXPECT_EQ(exists.boolVal, VARIANT_TRUE);
  ASSERT_EQ(invoke(dispid::FileExists, {Variant::str(folder_.path() + "/x")},
                   &exists),
            S_OK);
  EXPECT_EQ(exists.boolVal, VARIANT_FALSE);
}

TEST_F(Control, DispatchFailuresComeBackAsStatusCodes) {
  struct Case {
    const char *what;
    DISPID id;
    std::vector<Variant> args;
    HRESULT hr;
    unsigned argErr;
  };
  const Case cases[] = {
      {"no such member", 0x60030099, {}, DISP_E_MEMBERNOTFOUND, 99},
      {"too few", dispid::Update, {Variant::r8(1)}, DISP_E_BADPARAMCOUNT, 99},
      {"no number",
       dispid::Update,
       {Variant::str("abc"), Variant::i4(1)},
       DISP_E_TYPEMISMATCH,
       1},
      {"byte overflow",
       dispid::Update,
       {Variant::r8(1), Variant::i4(300)},
       DISP_E_OVERFLOW,
       0},
      {"16-bit overflow",
       dispid::DrawPoint,
       {Variant::i4(40000), Variant::i4(1), Variant::i4(0)},
       DISP_E_OVERFLOW,
       2},
  };
  for (const Case &c : cases) {
    unsigned argErr = 99;
    EXPECT_EQ(invoke(c.id, c.args, nullptr, nullptr, &argErr), c.hr) << c.what;
    EXPECT_EQ(argErr, c.argErr) << c.what;
  }
  EXPECT_EQ(widget_->lbl_Wert[1]->text(), QStringLiteral("Wert1"));

  // A failure of the method itself: an automation error with its text.
  ExcepInfo excep;
  EXPECT_EQ(
      invoke(dispid::Update, {Variant::r8(1), Variant::i4(9)}, nullptr, &excep),
      DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, controlError(9));
  EXPECT_EQ(excep.bstrSource, QStringLiteral("Kurvolin"));
  EXPECT_TRUE(excep.bstrDescription.startsWith("Subscript out of range"));
  EXPECT_EQ(
      invoke(dispid::Update, {Variant::r8(1), Variant::i4(0)}, nullptr, &excep),
      DISP_E_EXCEPTION);

  // Property puts and named arguments are not part of the interface.
  Variant one = Variant::i2(1);
  DispParams put{&one, nullptr, 1, 0};
  EXPECT_EQ(graph_->Invoke(dispid::Refreshs, IID_NULL, 0, DISPATCH_PROPERTYPUT,
                           &put, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  DISPID named = 0;
  DispParams withNames{&one, &named, 1, 1};
  EXPECT_EQ(graph_->Invoke(dispid::Refreshs, IID_NULL, 0, DISPATCH_METHOD,
                           &withNames, nullptr, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
}

TEST_F(Control, DirectCallsThroughTheDualInterface) {
  double v = -49.155;
  std::uint8_t i = 7;
  ASSERT_EQ(graph_->Update(&v, &i), S_OK);
  EXPECT_EQ(widget_->lbl_Wert[7]->text(), QStringLiteral("-49.155"));
  EXPECT_EQ(graph_->Update(nullptr, &i), E_POINTER);
  i = 0;
  EXPECT_EQ(graph_->Update(&v, &i), controlError(9));
  EXPECT_EQ(errorInfo().code, controlError(9));
  ASSERT_EQ(graph_->Init(QStringLiteral("Graph")), S_OK);
  graphtest::takeMessages();
  EXPECT_EQ(graph_->Refreshs(0), S_OK);
  unsigned count = 0;
  ASSERT_EQ(graph_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo *info = nullptr;
  ASSERT_EQ(graph_->GetTypeInfo(0, 0, &info), S_OK);
  const TypeDescription *d = nullptr;
  ASSERT_EQ(info->GetDescription(&d), S_OK);
  EXPECT_EQ(d->name, QStringLiteral("_Graph"));
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  info->Release();
  EXPECT_EQ(graph_->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
}

TEST_F(Control, CallsFromAnotherThreadAreRefused) {
  HRESULT direct = S_OK;
  HRESULT dispatched = S_OK;
  std::thread([&] {
    double v = 1;
    std::uint8_t i = 1;
    direct = graph_->Update(&v, &i);
    Variant args[2] = {Variant::i4(1), Variant::r8(1)};
    DispParams p{args, nullptr, 2, 0};
    dispatched = graph_->Invoke(dispid::Update, IID_NULL, 0, DISPATCH_METHOD,
                                &p, nullptr, nullptr, nullptr);
  }).join();
  EXPECT_EQ(direct, RPC_E_WRONG_THREAD);
  EXPECT_EQ(dispatched, RPC_E_WRONG_THREAD);
  EXPECT_EQ(widget_->lbl_Wert[1]->text(), QStringLiteral("Wert1"));
  // Nor can a control be made off the user-interface thread.
  IClassFactory *factory = nullptr;
  DllGetClassObject(&CLSID_Graph, &IID_IClassFactory,
                    reinterpret_cast<void **>(&factory));
  HRESULT created = S_OK;
  std::thread([&] {
    void *object = nullptr;
    created = factory->CreateInstance(nullptr, IID__Graph, &object);
  }).join();
  EXPECT_EQ(created, RPC_E_WRONG_THREAD);
}

TEST_F(Control, HostWindowEndingTheControlDisconnectsIt) {
  auto *window = new QWidget;
  IControlWidget *site = nullptr;
  graph_->QueryInterface(IID_IControlWidget, reinterpret_cast<void **>(&site));
  ASSERT_EQ(site->Site(window, 8, 8), S_OK);
  EXPECT_EQ(widget_->parentWidget(), window);
  EXPECT_EQ(widget_->pos(), QPoint(8, 8));
  delete window;
  double v = 1;
  std::uint8_t i = 1;
  EXPECT_EQ(graph_->Update(&v, &i), RPC_E_DISCONNECTED);
  EXPECT_EQ(site->Widget(), nullptr);
  site->Release();
  EXPECT_EQ(liveGraphControls(), 0);
}

TEST_F(Control, EventSourceConnectsAndNeverCalls) {
  IConnectionPointContainer *container = nullptr;
  ASSERT_EQ(graph_->QueryInterface(IID_IConnectionPointContainer,
                                   reinterpret_cast<void **>(&container)),
            S_OK);
  IConnectionPoint *point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point),
            CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(DIID___Graph, &point), S_OK);
  IID iid;
  ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID___Graph);
  Sink sink;
  std::uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(sink.refs, 2); // held while connected
  ASSERT_EQ(graph_->Init(QStringLiteral("Graph")), S_OK);
  graphtest::takeMessages();
  widget_->Timer_Picture_Timer();
  double v = 5;
  std::uint8_t i = 1;
  graph_->Update(&v, &i);
  EXPECT_EQ(sink.calls, 0);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(sink.refs, 1);
  point->Release();
  container->Release();
}

TEST(ClassFactory, RefusesWhatItCannotMake) {
  void *object = nullptr;
  const CLSID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DllGetClassObject(&other, &IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(DllGetClassObject(&CLSID_Graph, &IID_IDispatch, &object),
            E_NOINTERFACE);
  EXPECT_EQ(DllGetClassObject(&CLSID_Graph, &IID_IClassFactory, nullptr),
            E_POINTER);
  IClassFactory *factory = nullptr;
  ASSERT_EQ(DllGetClassObject(&CLSID_Graph, &IID_IClassFactory,
                              reinterpret_cast<void **>(&factory)),
            S_OK);
  struct Outer final : IUnknown {
    HRESULT QueryInterface(const IID &, void **) override {
      return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
  } outer;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object),
            E_NOINTERFACE);
  EXPECT_EQ(liveGraphControls(), 0); // the refused one is gone again
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  factory->LockServer(true);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  factory->LockServer(false);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  {
    Graph direct; // a control placed without the factory counts too
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}
