#pragma once

#include <QWidget>

class QLabel;
class QListWidget;

namespace app {

class DocumentRepository;

// The library's home route: for now the brand bar and the documents of the library, newest
// first, kept in step with the repository.
class LibraryPage : public QWidget {
    Q_OBJECT

public:
    explicit LibraryPage(DocumentRepository& repository, QWidget* parent = nullptr);

    [[nodiscard]] QListWidget* documentList() const { return list_; }

private:
    void refresh();
    void showLockReason();

    DocumentRepository& repository_;
    QListWidget* list_;
    QLabel* empty_;
    QLabel* locked_;
};

} // namespace app
