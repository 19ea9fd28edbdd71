// vexo farm: a sequence rendered on a Slurm cluster, one array task per frame.
//
// The job directory holds everything the tasks read and write:
//   farm.json                  the sequence and how it was submitted, written once sbatch took it
//   job.sh                     the one script every task runs
//   .vexo-farm.lock            locked by the submit or resubmit that writes the folder
//   frames/NNNN/frame_collected/frame.rib   a frame's self-contained package
//   arrays/N                   the frames of one array, by task index (0 on the first line)
//   jobs/JOBID                 a submission: its arrays, "ARRAYJOBID N" a line
//   state/NNNN                 what the frame's last task said: running, done, failed CODE
//   logs/NNNN.log              the output of the frame's tasks, one after the other

#include "vexocommands.h"

#include "commandsupport.h"
#include "framename.h"
#include "renderarguments.h"

#include "vxapp.h"
#include "vxfilewrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// Prints with farm's own prefix and hands the code back, so that a caller can fail in one return
// statement.
int farmFailure(const QString& message, int code = 1)
{
    std::fprintf(stderr, "vexo farm: %s\n", qPrintable(message));
    return code;
}

// Pads to four digits and cuts nothing: 7 gives 0007, 12345 stays 12345. The job script builds the
// same name with '%04d', so the two must change together.
QString frameName(int frame) { return QStringLiteral("%1").arg(frame, 4, 10, QLatin1Char('0')); }

// Writes a small text file of the job folder whole, or not at all.
bool writeText(const QString& file, const QByteArray& text, QString* error)
{
    std::string reason;
    if (!vxWriteFile(QFile::encodeName(file).toStdString(), std::string_view(text.constData(), text.size()), reason)) {
        *error = QStringLiteral("cannot write %1: %2").arg(file, QString::fromStdString(reason));
        return false;
    }
    return true;
}

// What farm.json records: enough for a resubmission to run the same tasks.
struct FarmJob
{
    // Not part of farm.json: load takes it from the folder it is given.
    QString dir;
    QString scene;
    QString output; // absolute; its frames named by vxFrameImageName
    // Both ends belong to the range. With --skip-existing fewer frames are submitted; the lists
    // under arrays say which.
    int first = 1;
    int last = 1;
    QString partition;
    int cpusPerTask = 1;
    int maxRunning = 0;        // 0: as many as the cluster runs
    QStringList sbatchOptions; // the user's: --time, --mem, ..., and what followed --

    QString path(const QString& name) const { return dir + QLatin1Char('/') + name; }
    QString package(int frame) const
    {
        // exportFrames hands the export frames/NNNN/frame.rib and expects the package here; the
        // job script spells this path out once more.
        return path(QStringLiteral("frames/%1/frame_collected/frame.rib").arg(frameName(frame)));
    }
    QString logFile(int frame) const { return path(QStringLiteral("logs/%1.log").arg(frameName(frame))); }
    QString stateFile(int frame) const { return path(QStringLiteral("state/") + frameName(frame)); }
    QString image(int frame) const
    {
        // The job script composes the image name from the same output pattern. Both must agree, or
        // frameStates would not find a finished frame's image and call the frame failed.
        return QFile::decodeName(vxFrameImageName(QFile::encodeName(output).toStdString(), frame, true).c_str());
    }

    bool save(QString* error) const
    {
        // load reads these keys by name. An empty partition and a maxRunning of 0 are saved as
        // they are and mean "not given" again when read.
        QJsonObject o{{"scene", scene},           {"output", output},
                      {"first", first},           {"last", last},
                      {"partition", partition},   {"cpusPerTask", cpusPerTask},
                      {"maxRunning", maxRunning}, {"sbatchOptions", QJsonArray::fromStringList(sbatchOptions)}};
        return writeText(path(QStringLiteral("farm.json")), QJsonDocument(o).toJson(), error);
    }

    bool load(const QString& jobDir, QString* error)
    {
        // Made absolute, because the paths built from it are handed to other programs.
        dir = QFileInfo(jobDir).absoluteFilePath();
        QFile f(path(QStringLiteral("farm.json")));
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1 holds no farm job (%2)").arg(dir, f.errorString());
            return false;
        }
        // A file that is not JSON gives an empty object here; output then stays empty and the
        // check at the end refuses the record.
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        scene = o.value(QLatin1String("scene")).toString();
        output = o.value(QLatin1String("output")).toString();
        first = o.value(QLatin1String("first")).toInt();
        last = o.value(QLatin1String("last")).toInt();
        partition = o.value(QLatin1String("partition")).toString();
        cpusPerTask = o.value(QLatin1String("cpusPerTask")).toInt(1);
        maxRunning = o.value(QLatin1String("maxRunning")).toInt();
        // Adds to the list instead of replacing it, so load expects a FarmJob that was just made.
        for (const QJsonValue& v : o.value(QLatin1String("sbatchOptions")).toArray())
            sbatchOptions << v.toString();
        // Puts the output to the same test as farmSubmit, so a record that submit would not have
        // written is turned down.
        if (output.isEmpty() || vxFrameNumberRuns(QFile::encodeName(output).toStdString()) > 1 || last < first) {
            *error = QStringLiteral("%1 is not a farm job's record").arg(f.fileName());
            return false;
        }
        return true;
    }
};

// The folder's lock, held by the one submit or resubmit writing it; the
// kernel lets it go however the process ends.
class JobFolderLock
{
public:
    JobFolderLock() = default;
    // Two copies would hold one descriptor, and the first to go would drop the lock for both.
    JobFolderLock(const JobFolderLock&) = delete;
    JobFolderLock& operator=(const JobFolderLock&) = delete;
    ~JobFolderLock() { release(); }

    bool take(const QString& dir, QString* error)
    {
        // The file's existence means nothing; the flock on it counts. That is why release can
        // leave the file in the folder.
        const QString file = dir + QStringLiteral("/.vexo-farm.lock");
        // O_CLOEXEC keeps the descriptor out of the programs started meanwhile. A flock belongs to
        // the open file, so a child that inherited it could hold the lock after this process has
        // let go.
        m_fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0) {
            *error = QStringLiteral("cannot open %1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // LOCK_NB makes a taken lock fail at once instead of waiting, which EWOULDBLOCK tells
        // apart from a real error.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            *error = errno == EWOULDBLOCK
                         ? QStringLiteral("%1 is in use by another submit or resubmit; wait for it to end, or give "
                                          "another --jobdir")
                               .arg(dir)
                         : QStringLiteral("cannot lock %1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
            // The descriptor is still open here, without the lock; the destructor closes it.
            return false;
        }
        return true;
    }

    // Closing the descriptor drops the lock. Setting -1 makes a second call harmless, as when the
    // destructor runs after an explicit release.
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// How a tool ended. exitCode stays -1 for a tool that was not found, did not answer in time or
// crashed, so callers need to test for 0 alone.
struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// The scheduler's commands are run directly, never through a shell.
ToolRun runTool(const QString& tool, const QStringList& args)
{
    ToolRun r;
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        r.err = QStringLiteral("%1 is not on PATH (is Slurm installed?)").arg(tool);
        return r;
    }
    QProcess p;
    p.start(program, args);
    // After two minutes the tool is killed, and waited for once more so that it has ended before
    // its QProcess is destroyed.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        // schedulerTimedOut looks for the words "did not answer" to decide on another try; change
        // both together.
        r.err = QStringLiteral("%1 did not answer").arg(tool);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // Trimmed, so that callers can test for an empty err and fall back on the standard output.
    r.err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return r;
}

// "1-3,5,9" for sbatch --array.
QString arraySpec(const std::vector<int>& frames)
{
    // Expects ascending frames. For 1, 2, 3, 5, 9 j runs from index 0 to 2 and gives "1-3", then 5
    // and 9 stand alone. No frames give an empty text. Here it serves messages and status rows;
    // submitArrays writes its index range itself.
    QStringList parts;
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1)
            ++j;
        parts << (j == i ? QString::number(frames[i]) : QStringLiteral("%1-%2").arg(frames[i]).arg(frames[j]));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

// A word the shell reads back as exactly this text.
QString shellQuoted(const QString& text)
{
    // Inside single quotes the shell takes everything literally but the quote itself, so each one
    // closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// What the cluster allows, asked before anything is exported.
struct ClusterLimits
{
    // The value here stands when the cluster's configuration has no readable MaxArraySize line.
    int maxArraySize = 1001; // array indices run from 0 to one below it
    int maxJobCount = 0;     // every task of an array counts; 0: not said
};

// Fills limits from the text of scontrol and, when a partition was asked for, makes sure that it
// exists. False with a reason when either cannot be settled.
bool clusterLimits(const FarmJob& job, ClusterLimits* limits, QString* error)
{
    const ToolRun config = runTool(QStringLiteral("scontrol"), {QStringLiteral("show"), QStringLiteral("config")});
    if (config.exitCode != 0) {
        *error = QStringLiteral("cannot read the cluster's configuration: %1")
                     .arg(config.err.isEmpty() ? config.out.trimmed() : config.err);
        return false;
    }
    // Lines read like "MaxArraySize = 1001": the key is what stands before the first equals sign.
    // A value that is not a whole number leaves the default as it was.
    for (const QString& line : config.out.split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = line.section(QLatin1Char('='), 1).trimmed();
        bool ok = false;
        const int number = value.toInt(&ok);
        if (key == QLatin1String("MaxArraySize") && ok)
            limits->maxArraySize = number;
        else if (key == QLatin1String("MaxJobCount") && ok)
            limits->maxJobCount = number;
    }
    // submitArrays steps through the frames by this number, so with 0 it would not get any
    // further.
    if (limits->maxArraySize < 1) {
        *error = QStringLiteral("the cluster takes no job arrays (MaxArraySize = %1)").arg(limits->maxArraySize);
        return false;
    }
    if (!job.partition.isEmpty()) {
        const ToolRun part = runTool(QStringLiteral("scontrol"), {QStringLiteral("-o"), QStringLiteral("show"),
                                                                  QStringLiteral("partition"), job.partition});
        // An empty answer counts as an unknown partition even when scontrol ends with 0.
        if (part.exitCode != 0 || part.out.trimmed().isEmpty()) {
            *error = QStringLiteral("--partition %1: %2")
                         .arg(job.partition, part.err.isEmpty() ? QStringLiteral("no such partition") : part.err);
            return false;
        }
    }
    return true;
}

// Each frame is exported by a vexo of its own, through the plug-in's RIB
// export. The maps kept for a package are rendered into a temporary folder
// on this machine and reach the shared job folder once, as the package's copies.
bool exportFrames(const FarmJob& job, const std::vector<int>& frames, QString* error)
{
    // This same program does the exports, started again with the render command.
    const QString vexo = QCoreApplication::applicationFilePath();
    // Removed with all it holds when the function returns, by whichever way.
    QTemporaryDir temps(vxApp->getTempPath() + QStringLiteral("/vexo-farm-export-XXXXXX"));
    if (!temps.isValid()) {
        *error = QStringLiteral("cannot make a temporary folder in %1").arg(vxApp->getTempPath());
        return false;
    }
    // Exports are mostly single-threaded work between short renders.
    const int parallel = std::clamp(QThread::idealThreadCount() / 2, 1, 8);
    // The running count overwrites itself with "\r", which suits a terminal; into a log only the
    // messages and the closing line go.
    const bool terminal = isatty(fileno(stderr));
    // One export under way. The process is held by pointer because a QProcess can be neither
    // copied nor moved, while the vector moves its entries.
    struct Export
    {
        int frame;
        QString temp;
        std::unique_ptr<QProcess> process;
    };
    // In the order they were started, at most parallel of them: half the machine's threads, kept
    // within 1 to 8, so 12 threads give 6 and a single one still gives 1.
    std::vector<Export> running;
    // Matches whole lines, so a warning that merely contains one of these phrases is still shown.
    const QRegularExpression routine(
        QStringLiteral("^(Rendering (Image|Frame \\d+)|Finished Rendering|Collecting RIB dependencies\\.|"
                       "\\[log\\] (Ran tdlmake on image .*|Finished collecting RIB dependencies\\.))$"));
    size_t next = 0;
    int exported = 0;
    // The first entry stops new exports from being started; those already running are still waited
    // for, and their problems are added.
    QStringList problems;
    // Judges one ended export: it must have exited with 0 and its package must be there. What it
    // wrote on standard error becomes the problem's text or, after a success, is shown without the
    // routine lines.
    auto finish = [&](Export& e) {
        QProcess& p = *e.process;
        const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        const QString said = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        if (!ok) {
            problems << QStringLiteral("frame %1: %2").arg(e.frame).arg(said);
        } else if (!QFileInfo(job.package(e.frame)).isFile()) {
            problems
                << QStringLiteral("frame %1: the export made no package %2").arg(e.frame).arg(job.package(e.frame));
        } else {
            // A successful export's warnings (a disk nearly full, ...) are the user's to see; its progress is not.
            for (const QString& line : said.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (!routine.match(line).hasMatch())
                    std::fprintf(stderr, "%svexo farm: frame %d: %s\n", terminal ? "\r" : "", e.frame,
                                 qPrintable(line));
        }
        // Cleared export by export, so that temporary files pile up for the running exports and
        // not for the whole sequence.
        QDir(e.temp).removeRecursively();
    };
    // Each round fills the free places, waits for the oldest export and settles it, until nothing
    // is left to start or running.
    while (next < frames.size() || !running.empty()) {
        while (next < frames.size() && int(running.size()) < parallel && problems.isEmpty()) {
            const int frame = frames[next];
            const QString folder = job.path(QStringLiteral("frames/") + frameName(frame));
            Export e{frame, temps.path() + QLatin1Char('/') + frameName(frame), std::make_unique<QProcess>()};
            if (!QDir().mkpath(e.temp) || !QDir().mkpath(folder)) {
                // If the temporary folder exists, it was the other one that could not be made.
                problems << QStringLiteral("cannot make %1").arg(QDir().exists(e.temp) ? folder : e.temp);
                // Leaves the filling loop alone; the exports that run are still seen to their end
                // below.
                break;
            }
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The child gets this process's home and settings, so that both work alike, and a
            // temporary folder of its own, so that parallel exports do not meet there.
            env.insert(QStringLiteral("VEXO_HOME"), vxApp->getHomePath());
            env.insert(QStringLiteral("VEXO_SETTINGS"), vxApp->getSettingsFile());
            env.insert(QStringLiteral("VEXO_TEMP"), e.temp);
            e.process->setProcessEnvironment(env);
            e.process->setProcessChannelMode(QProcess::SeparateChannels);
            e.process->start(vexo,
                             {QStringLiteral("render"), job.scene, QStringLiteral("--frames"), QString::number(frame),
                              QStringLiteral("--rib"), folder + QStringLiteral("/frame.rib"),
                              QStringLiteral("--collect"), QStringLiteral("--keep-shadows")});
            running.push_back(std::move(e));
            ++next;
        }
        // Reached when a folder could not be made while nothing was running; front() below needs
        // at least one entry.
        if (running.empty())
            break;
        // The oldest export is the one most likely done.
        while (!running.front().process->waitForFinished(100) && !interrupted) {
        }
        if (interrupted) {
            // Each export ends cleanly on SIGTERM, removing what it wrote.
            for (Export& e : running) {
                e.process->terminate();
                // Up to 30 seconds for the clean end, then the export is killed. The next one is
                // asked to stop once this one has ended.
                if (!e.process->waitForFinished(30000)) {
                    e.process->kill();
                    e.process->waitForFinished();
                }
            }
            if (terminal)
                std::fprintf(stderr, "\n");
            *error = QStringLiteral("submit cancelled");
            // What was exported so far stays in the job folder; farmSubmit clears it when this
            // returns false.
            return false;
        }
        finish(running.front());
        running.erase(running.begin());
        ++exported;
        if (terminal)
            std::fprintf(stderr, "\rvexo farm: exported %d of %d frames", exported, int(frames.size()));
    }
    if (terminal)
        std::fprintf(stderr, "\n");
    if (!problems.isEmpty()) {
        *error = QStringLiteral("the export failed:\n  ") + problems.join(QStringLiteral("\n  "));
        return false;
    }
    std::fprintf(stderr, "vexo farm: exported %d frames\n", int(frames.size()));
    return true;
}

// Every task runs this script with the number of its array's list: the
// task's index is its line in the list, which names the frame. A frame whose
// image its last task finished is skipped, so a requeue or a resubmission
// renders only what is missing. vexo renders to a temporary name and
// renames, and ends cleanly on the SIGTERM of a cancel or a requeue, so no
// task leaves a partial image.
bool writeJobScript(const FarmJob& job, QString* error)
{
    // Splits the output into the text before the number, the number's width and the text after it,
    // so that the script can build the name itself: with "/out/a.", 4 and ".png", frame 12 gives
    // /out/a.0012.png.
    const VxFrameNamePattern name = vxFrameNamePattern(QFile::encodeName(job.output).toStdString());
    QString s;
    s += QStringLiteral("#!/bin/bash\n");
    s += QStringLiteral("# Written by vexo farm submit; one array task per frame.\n");
    // With -u an unset variable ends the script, which is why SLURM_CPUS_PER_TASK is given a
    // default further down.
    s += QStringLiteral("set -u\n");
    s += QStringLiteral("jobdir=%1\n").arg(shellQuoted(job.dir));
    // $1 is the list number that submitArrays puts after the script's name.
    s += QStringLiteral("list=\"$jobdir/arrays/$1\"\n");
    s += QStringLiteral("frame=$(sed -n \"$((SLURM_ARRAY_TASK_ID + 1))p\" \"$list\")\n");
    // Without a frame there is no frame log or state file to write to, so the complaint goes to a
    // log of the array and no frame is touched.
    s += QStringLiteral("if ! [[ \"$frame\" =~ ^[0-9]+$ ]]; then\n"
                        "  echo \"vexo farm: task $SLURM_ARRAY_TASK_ID has no frame in $list\" "
                        ">>\"$jobdir/logs/array-$1.log\"\n"
                        "  exit 1\n"
                        "fi\n");
    // The lists hold numbers without leading zeros, and they must: bash's printf reads 0012 as
    // octal.
    s += QStringLiteral("printf -v name '%04d' \"$frame\"\n");
    s += QStringLiteral("printf -v number '%0") + QString::number(name.width) + QStringLiteral("d' \"$frame\"\n");
    // From here on all output, the renderer's too, is added to the frame's log, so a
    // resubmission's lines follow those of the run before.
    s += QStringLiteral("exec >>\"$jobdir/logs/$name.log\" 2>&1\n");
    s += QStringLiteral("image=%1\"$number\"%2\n")
             .arg(shellQuoted(QFile::decodeName(name.prefix.c_str())),
                  shellQuoted(QFile::decodeName(name.suffix.c_str())));
    s += QStringLiteral("state=\"$jobdir/state/$name\"\n");
    s += QStringLiteral("export VEXO_HOME=%1\n").arg(shellQuoted(vxApp->getHomePath()));
    s += QStringLiteral("echo \"vexo farm: frame $frame, task ${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID} "
                        "(job $SLURM_JOB_ID) on $(hostname), $(date -u +%FT%TZ)\"\n");
    // An image alone does not count: under --overwrite one from an earlier run may still lie
    // there, while the submit has emptied the state folder.
    s += QStringLiteral("if [ -e \"$image\" ] && [ \"$(cat \"$state\" 2>/dev/null)\" = done ]; then\n"
                        "  echo \"vexo farm: $image is done; frame $frame is skipped\"\n"
                        "  exit 0\n"
                        "fi\n");
    // Replaces what an earlier task recorded. If the task dies without writing again, this line is
    // what frameStates finds.
    s += QStringLiteral("echo \"running $SLURM_JOB_ID\" >\"$state\"\n");
    // The shell outlives vexo's clean end after a SIGTERM, to record it.
    s += QStringLiteral("trap 'echo \"vexo farm: frame $frame cancelled\"' TERM\n");
    // Run as a child and not with exec, so that the shell is still there to record the result.
    // bash holds the TERM trap back until this command has ended.
    s += QStringLiteral("%1 render \"$jobdir/frames/$name/frame_collected/frame.rib\" -o \"$image\" "
                        "--threads \"${SLURM_CPUS_PER_TASK:-1}\"\n")
             .arg(shellQuoted(QCoreApplication::applicationFilePath()));
    // Has to follow the render directly, because the next command sets $? anew.
    s += QStringLiteral("code=$?\n");
    // The word done is compared as it stands by the skip test above and by frameStates.
    s += QStringLiteral("if [ $code -eq 0 ]; then echo done >\"$state\"; else echo \"failed $code\" >\"$state\"; fi\n");
    // Hands the code on to Slurm, from which frameStates later reads it as ExitCode.
    s += QStringLiteral("exit $code\n");
    const QString file = job.path(QStringLiteral("job.sh"));
    if (!writeText(file, s.toUtf8(), error))
        return false;
    // Only a submit writes the script; a resubmission runs the one already here.
    if (!QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup)) {
        *error = QStringLiteral("cannot make %1 executable").arg(file);
        return false;
    }
    return true;
}

// One array of a submission: its job id, the number of its list, its frames by task index.
struct FarmArray
{
    // Empty until sbatch has accepted the array; undo in submitArrays goes by that.
    QString id;
    int list = 0;
    std::vector<int> frames;
};

// Digits alone, because an id becomes a file name under jobs and an argument of the scheduler's
// commands.
bool isJobId(const QString& id) { return QRegularExpression(QStringLiteral("^\\d+$")).match(id).hasMatch(); }

QString listFile(const FarmJob& job, int list) { return job.path(QStringLiteral("arrays/%1").arg(list)); }

// Submits the frames as arrays of at most MaxArraySize tasks, each waiting
// for the one before, so that the --max-running cap holds across them and
// the controller starts the tasks of one array at a time. Either every array
// is submitted and recorded under the first one's id, or none is left.
bool submitArrays(const FarmJob& job, const std::vector<int>& frames, const ClusterLimits& limits,
                  std::vector<FarmArray>* submitted, QString* jobId, QString* error)
{
    // Takes the first free number, since the lists of earlier submissions are still needed by
    // their records: with 1 and 2 there, this one begins at 3. The caller holds the folder's lock,
    // so no other submit picks the same.
    int list = 1;
    while (QFileInfo::exists(listFile(job, list)))
        ++list;
    std::vector<FarmArray> arrays;
    // Takes everything back: arrays that have an id are cancelled, and the list of each is
    // removed. An array that sbatch refused has no id and loses its list alone.
    auto undo = [&]() {
        for (const FarmArray& a : arrays) {
            if (!a.id.isEmpty())
                runTool(QStringLiteral("scancel"), {a.id});
            QFile::remove(listFile(job, a.list));
        }
    };
    // With 2500 frames and a limit of 1001 the arrays get 1001, 1001 and 498 frames.
    for (size_t start = 0; start < frames.size(); start += size_t(limits.maxArraySize), ++list) {
        FarmArray a;
        a.list = list;
        a.frames.assign(frames.begin() + long(start),
                        frames.begin() + long(std::min(frames.size(), start + size_t(limits.maxArraySize))));
        QByteArray lines;
        for (int f : a.frames)
            lines += QByteArray::number(f) + '\n';
        // Added before its list is written, so that undo covers this array too if the writing or
        // sbatch fails.
        arrays.push_back(a);
        if (!writeText(listFile(job, list), lines, error)) {
            undo();
            return false;
        }
        // Indices count from 0 in each array: 1001 frames give "0-1000", whose last index is just
        // below the limit. A cap of 5 makes it "0-1000%5".
        QString array = QStringLiteral("0-%1").arg(a.frames.size() - 1);
        if (job.maxRunning > 0)
            array += QStringLiteral("%") + QString::number(job.maxRunning);
        QStringList args{
            QStringLiteral("--parsable"), QStringLiteral("--job-name=vexo-") + QFileInfo(job.scene).completeBaseName(),
            QStringLiteral("--array=") + array, QStringLiteral("--cpus-per-task=") + QString::number(job.cpusPerTask),
            // The script writes each frame's log itself.
            QStringLiteral("--output=/dev/null"), QStringLiteral("--requeue")};
        if (!job.partition.isEmpty())
            args << QStringLiteral("--partition=") + job.partition;
        // afterany waits until the array before has ended in whatever way, so failed frames do not
        // hold up the rest. This array is already in the vector, hence the second from the end.
        if (arrays.size() > 1)
            args << QStringLiteral("--dependency=afterany:") + arrays[arrays.size() - 2].id;
        // sbatch reads options only ahead of the script; what follows it, here the list's number,
        // is passed to the script.
        args << job.sbatchOptions << job.path(QStringLiteral("job.sh")) << QString::number(list);
        const ToolRun r = runTool(QStringLiteral("sbatch"), args);
        // With --parsable sbatch prints the id, followed by a semicolon and the cluster's name
        // where there is one; the part before the semicolon is kept.
        const QString id = r.out.trimmed().section(QLatin1Char(';'), 0, 0);
        if (r.exitCode != 0 || !isJobId(id)) {
            *error = QStringLiteral("sbatch failed: %1").arg(r.err.isEmpty() ? r.out.trimmed() : r.err);
            undo();
            return false;
        }
        arrays.back().id = id;
    }
    // One line per array, its id and its list number, in the order submitted. Status and resubmit
    // find the arrays through this file, so if it cannot be written they are cancelled.
    QByteArray record;
    for (const FarmArray& a : arrays)
        record += a.id.toUtf8() + ' ' + QByteArray::number(a.list) + '\n';
    if (!writeText(job.path(QStringLiteral("jobs/") + arrays.front().id), record, error)) {
        undo();
        return false;
    }
    *jobId = arrays.front().id;
    *submitted = std::move(arrays);
    return true;
}

// Reads back what submitArrays recorded: the arrays of one submission, each with its frames. On
// success there is at least one array.
bool jobArrays(const FarmJob& job, const QString& jobId, std::vector<FarmArray>* arrays, QString* error)
{
    // Tested before the id becomes part of a path.
    if (!isJobId(jobId)) {
        *error = QStringLiteral("\"%1\" is not a job id").arg(jobId);
        return false;
    }
    QFile f(job.path(QStringLiteral("jobs/") + jobId));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("job %1 was not submitted from %2").arg(jobId, job.dir);
        return false;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        // value() gives an empty word where one is missing, so a short line gets as far as the
        // test below and is refused there.
        const QList<QByteArray> w = line.simplified().split(' ');
        if (line.trimmed().isEmpty())
            continue;
        FarmArray a;
        bool ok = false;
        a.id = QString::fromUtf8(w.value(0));
        a.list = w.value(1).toInt(&ok);
        QFile list(listFile(job, a.list));
        // One bad line refuses the whole record, since following part of a job would miscount its
        // frames.
        if (w.size() != 2 || !ok || !isJobId(a.id) || !list.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1 is not a submission's record").arg(f.fileName());
            return false;
        }
        // The order of the lines is kept, because a frame's place in the vector is its task index.
        for (const QByteArray& frame : list.readAll().split('\n'))
            if (!frame.trimmed().isEmpty())
                a.frames.push_back(frame.trimmed().toInt());
        arrays->push_back(std::move(a));
    }
    if (arrays->empty()) {
        *error = QStringLiteral("%1 is not a submission's record").arg(f.fileName());
        return false;
    }
    return true;
}

std::vector<int> allFrames(const std::vector<FarmArray>& arrays)
{
    std::vector<int> frames;
    for (const FarmArray& a : arrays)
        frames.insert(frames.end(), a.frames.begin(), a.frames.end());
    return frames;
}

enum class FrameState { Pending, Running, Done, Failed };

struct FrameStatus
{
    FrameState state = FrameState::Pending;
    QString why; // of a failed frame
};

// A file that cannot be opened gives an empty text, just like an empty file: the frame's task has
// recorded nothing.
QString readText(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

// The scheduler knows the tasks it still holds (squeue) and, for a while, how
// the others ended (scontrol); the state files and the images know the rest.
bool frameStates(const FarmJob& job, const std::vector<FarmArray>& arrays, std::map<int, FrameStatus>* states,
                 QString* error)
{
    // Gathers three sources before it judges the frames: the tasks still queued, the scheduler's
    // word on those that ended, and the job folder. The scheduler's entries are keyed by array id
    // and task index, the result by frame.
    QStringList ids;
    for (const FarmArray& a : arrays)
        ids << a.id;
    // One call for all arrays; -r gives each task a line of its own. "812 3 R" means that task 3
    // of array 812 is running.
    const ToolRun queue = runTool(QStringLiteral("squeue"),
                                  {QStringLiteral("-h"), QStringLiteral("-r"), QStringLiteral("-j"),
                                   ids.join(QLatin1Char(',')), QStringLiteral("-o"), QStringLiteral("%F %K %t")});
    std::map<std::pair<QString, int>, QString> queued;
    // An "Invalid job id" answer means that the scheduler no longer holds these jobs, so nothing
    // is queued. Other failures end the look, because without the queue running frames would be
    // taken for failed ones.
    if (queue.exitCode == 0) {
        for (const QString& line : queue.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            bool ok = false;
            const int task = w.value(1).toInt(&ok);
            if (ok && w.size() == 3)
                queued[{w[0], task}] = w[2];
        }
    } else if (!queue.err.contains(QLatin1String("Invalid job id"))) {
        *error = QStringLiteral("squeue failed: %1").arg(queue.err);
        return false;
    }
    std::map<std::pair<QString, int>, QString> ended;
    for (const FarmArray& a : arrays) {
        const ToolRun control = runTool(QStringLiteral("scontrol"),
                                        {QStringLiteral("-o"), QStringLiteral("show"), QStringLiteral("job"), a.id});
        // Costs nothing but the reason shown for a failed frame, so the look goes on.
        if (control.exitCode != 0)
            continue;
        for (const QString& line : control.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Stays -1 when the line names no single task, and the line is then dropped.
            int task = -1;
            QString state, exitCode;
            // The numbers given to mid are the lengths of the prefixes: "JobState=FAILED" cut at 9
            // leaves FAILED.
            for (const QString& field : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                bool ok = false;
                if (field.startsWith(QLatin1String("ArrayTaskId="))) {
                    // A pending remainder reads "4-12%2"; only single tasks have ended.
                    const int t = field.mid(12).toInt(&ok);
                    task = ok ? t : -1;
                } else if (field.startsWith(QLatin1String("JobState="))) {
                    state = field.mid(9);
                } else if (field.startsWith(QLatin1String("ExitCode="))) {
                    exitCode = field.mid(9);
                }
            }
            // Tasks that still run may land here too; that does no harm, since the entry is used
            // only for a frame that is neither queued nor done.
            if (task >= 0)
                ended[{a.id, task}] = state + QStringLiteral(" (exit code ") + exitCode + QLatin1Char(')');
        }
    }
    for (const FarmArray& a : arrays) {
        for (size_t task = 0; task < a.frames.size(); ++task) {
            const int frame = a.frames[task];
            FrameStatus& s = (*states)[frame];
            const std::pair<QString, int> key{a.id, int(task)};
            auto q = queued.find(key);
            const QString recorded = readText(job.stateFile(frame));
            // A task still held is not done before it ends, even once its image is there.
            if (q != queued.end()) {
                // PD and CF have not begun to work. Any other code of a task still in the queue
                // counts as running, one that is just finishing included.
                const QString& t = q->second;
                s.state =
                    t == QLatin1String("PD") || t == QLatin1String("CF") ? FrameState::Pending : FrameState::Running;
            } else if (recorded == QLatin1String("done") && QFileInfo::exists(job.image(frame))) {
                // Both the record and the image are needed, as in the script's skip test: a
                // finished image that was deleted makes the frame failed, and a resubmit renders
                // it again.
                s.state = FrameState::Done;
            } else {
                // Whatever has left the queue without being done is failed, a cancelled task as
                // well. The reason comes from the scheduler if it still knows the task, else from
                // the state file.
                s.state = FrameState::Failed;
                auto e = ended.find(key);
                if (e != ended.end())
                    s.why = e->second;
                else if (!recorded.isEmpty())
                    s.why = recorded;
                else
                    s.why = QStringLiteral("never ran");
            }
        }
    }
    return true;
}

int countOf(const std::map<int, FrameStatus>& states, FrameState state)
{
    return int(std::count_if(states.begin(), states.end(), [&](const auto& s) { return s.second.state == state; }));
}

// The map is ordered by frame, so the lines come in frame order.
void printFailed(const FarmJob& job, const std::map<int, FrameStatus>& states)
{
    for (const auto& [frame, s] : states)
        if (s.state == FrameState::Failed)
            std::fprintf(stderr, "vexo farm: frame %d failed: %s; log %s\n", frame, qPrintable(s.why),
                         qPrintable(job.logFile(frame)));
}

// A busy controller answers late; a look that timed out is tried again.
bool schedulerTimedOut(const QString& error)
{
    // The first two are looked for in the scheduler's own message, the last is runTool's. Other
    // errors are taken as lasting.
    return error.contains(QLatin1String("timed out"), Qt::CaseInsensitive) ||
           error.contains(QLatin1String("Unable to contact slurm controller"), Qt::CaseInsensitive) ||
           error.contains(QLatin1String("did not answer"));
}

// Sleeps, unless Ctrl-C comes first (false).
bool pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !interrupted)
        QThread::msleep(std::min<qint64>(100, ms - t.elapsed()));
    return !interrupted;
}

// Ends the watching alone: no task is cancelled and nothing in the job folder changes.
int stopFollowing()
{
    return farmFailure(QStringLiteral("no longer following the job; its tasks go on (status --wait follows it)"),
                       cancelledCode);
}

// Follows the job until no task is left, with a bar of the frames done.
int waitForJob(const FarmJob& job, const std::vector<FarmArray>& arrays)
{
    // Gives 0 when all frames are done, 1 when some failed, when the scheduler stayed silent too
    // long or on another error, and cancelledCode after Ctrl-C.
    const bool terminal = isatty(fileno(stderr));
    // How long the scheduler may keep timing out before --wait gives up.
    const qint64 patienceMs = 600000;
    const int total = int(allFrames(arrays).size());
    // The line last printed. An unchanged one is not printed again, which keeps a log short.
    QString shown;
    std::map<int, FrameStatus> states;
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    // Doubles with each timeout in a row: 1, 2, 4, 8, 16, 32 and then 60 seconds.
    int retryMs = 1000;
    for (;;) {
        QString error;
        // frameStates writes into the entries it finds, so an old reason could otherwise stay with
        // a frame.
        states.clear();
        if (!frameStates(job, arrays, &states, &error)) {
            // Gives up at once on an error that waiting does not mend, or when the next wait would
            // go past ten minutes since the last answer.
            if (!schedulerTimedOut(error) || sinceAnswer.elapsed() + retryMs > patienceMs)
                return farmFailure(error);
            std::fprintf(stderr, "%svexo farm: %s; asking again in %d s\n", terminal ? "\n" : "", qPrintable(error),
                         retryMs / 1000);
            // Forgotten so that the bar is drawn again after this message, even if nothing
            // changed.
            shown.clear();
            if (!pause(retryMs))
                return stopFollowing();
            retryMs = std::min(retryMs * 2, 60000);
            continue;
        }
        // An answer restores the full patience and the short first wait.
        sinceAnswer.restart();
        retryMs = 1000;
        const int done = countOf(states, FrameState::Done), failed = countOf(states, FrameState::Failed);
        const int width = 30;
        // Whole numbers round down: 10 of 40 frames give 300 / 40 = 7 marks and 23 dots. With no
        // frames the bar is full, which avoids a division by zero.
        const int filled = total ? done * width / total : width;
        const QString bar = QStringLiteral("[%1%2] %3/%4 frames done, %5 running, %6 failed")
                                .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                                .arg(done)
                                .arg(total)
                                .arg(countOf(states, FrameState::Running))
                                .arg(failed);
        if (bar != shown) {
            std::fprintf(stderr, terminal ? "\r%s" : "%s\n", qPrintable(bar));
            shown = bar;
        }
        // Pending and running frames keep the loop going. The wait before the next look is 5 ms a
        // frame, within half a second and ten seconds: 1000 frames are looked at every 5 seconds.
        if (done + failed == total)
            break;
        // Each look asks the controller about every task: a large job is asked less often.
        if (!pause(std::clamp(total * 5, 500, 10000)))
            return stopFollowing();
    }
    if (terminal)
        std::fprintf(stderr, "\n");
    if (countOf(states, FrameState::Failed) == 0)
        return 0;
    printFailed(job, states);
    return 1;
}

// The sub-folders a submit writes, besides the lock.
const char* const jobFolders[] = {"frames", "arrays", "jobs", "state", "logs"};

// What an unfinished submit left (it never wrote farm.json) goes, so that the folder takes a submit again.
void clearJobFolder(const FarmJob& job)
{
    // farm.json and the lock file are not touched. Call it with the lock held and no job recorded,
    // since it deletes the lists, states and logs that a recorded job needs.
    for (const char* sub : jobFolders)
        QDir(job.path(QLatin1String(sub))).removeRecursively();
    QFile::remove(job.path(QStringLiteral("job.sh")));
}

// Checks the arguments and existing images, takes the lock, asks for the limits, exports, writes
// the script, submits, and writes farm.json last, because that file marks the folder as holding a
// job. Command line mistakes give 2, other failures 1.
int farmSubmit(const QStringList& args)
{
    // Ctrl-C undoes what the submit made, up to its first sbatch.
    const InterruptGuard guard;
    FarmJob job;
    QString jobDir;
    bool wait = false;
    bool framesGiven = false;
    bool skipExisting = false, overwrite = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // An option that lacks its value matches no branch that asks for hasValue and ends at the
        // "unknown option, or it needs a value" message.
        const bool hasValue = i + 1 < args.size();
        // Takes the next argument as a number above 0. Without one ok stays false, so a missing
        // value and a 0 are refused alike.
        auto positive = [&](int* target) {
            bool ok = false;
            *target = hasValue ? args.at(++i).toInt(&ok) : 0;
            return ok && *target > 0;
        };
        if (a == QLatin1String("--frames") && hasValue) {
            // "1-100" gives two parts. "5" and "1-2-3" leave ok2 false and are refused, so a
            // single frame is written 5-5.
            const QStringList range = args.at(++i).split(QLatin1Char('-'));
            bool ok1 = false, ok2 = false;
            job.first = range.value(0).toInt(&ok1);
            job.last = range.size() == 2 ? range[1].toInt(&ok2) : -1;
            if (!ok1 || !ok2 || job.first < 0 || job.last < job.first)
                return farmFailure(QStringLiteral("--frames: expected FIRST-LAST"), 2);
            framesGiven = true;
        } else if (a == QLatin1String("-o") && hasValue) {
            // Made absolute because the tasks run on other machines and in a folder that is not
            // this one.
            job.output = QFileInfo(args.at(++i)).absoluteFilePath();
        } else if (a == QLatin1String("--jobdir") && hasValue) {
            jobDir = args.at(++i);
        } else if (a == QLatin1String("--partition") && hasValue) {
            job.partition = args.at(++i);
        } else if ((a == QLatin1String("--time") || a == QLatin1String("--mem") || a == QLatin1String("--account") ||
                    a == QLatin1String("--qos")) &&
                   hasValue) {
            // Kept as one word, such as --time=30, the form in which sbatch and farm.json get it.
            job.sbatchOptions << a + QLatin1Char('=') + args.at(++i);
        } else if (a == QLatin1String("--")) {
            // All that follows goes to sbatch unread, so the loop must end here.
            job.sbatchOptions << args.mid(i + 1);
            break;
        } else if (a == QLatin1String("--cpus-per-task")) {
            if (!positive(&job.cpusPerTask))
                return farmFailure(QStringLiteral("--cpus-per-task: expected a whole number above 0"), 2);
        } else if (a == QLatin1String("--max-running")) {
            if (!positive(&job.maxRunning))
                return farmFailure(QStringLiteral("--max-running: expected a whole number above 0"), 2);
        } else if (a == QLatin1String("--wait")) {
            wait = true;
        } else if (a == QLatin1String("--skip-existing")) {
            skipExisting = true;
        } else if (a == QLatin1String("--overwrite")) {
            overwrite = true;
        } else if (a.startsWith(QLatin1Char('-'))) {
            return farmFailure(QStringLiteral("%1: unknown option, or it needs a value").arg(a), 2);
        } else if (job.scene.isEmpty()) {
            job.scene = QFileInfo(a).absoluteFilePath();
        } else {
            return farmFailure(QStringLiteral("%1: only one scene is submitted at a time").arg(a), 2);
        }
    }
    if (job.scene.isEmpty() || !job.scene.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        return farmFailure(QStringLiteral("submit: give a .json scene"), 2);
    if (!framesGiven || job.output.isEmpty() || jobDir.isEmpty())
        return farmFailure(
            QStringLiteral("submit: --frames FIRST-LAST, -o OUT/NAME.####.EXT and --jobdir DIR are needed"), 2);
    if (skipExisting && overwrite)
        return farmFailure(QStringLiteral("submit: --skip-existing and --overwrite exclude each other"), 2);
    if (vxFrameNumberRuns(QFile::encodeName(job.output).toStdString()) > 1)
        return farmFailure(QStringLiteral("-o: %1").arg(QLatin1String(vxFrameNumberRunsProblem)), 2);
    if (!VexoRenderRequest::isWritableFormat(job.output))
        return farmFailure(QStringLiteral("-o: vexo writes .png, .tif, .tiff and .exr images"), 2);
    if (!QFileInfo(job.scene).isFile())
        return farmFailure(QStringLiteral("%1: no such scene").arg(job.scene));
    job.dir = QFileInfo(jobDir).absoluteFilePath();
    // An unfinished submit leaves no farm.json, so its folder passes this test and is cleared
    // further down.
    if (QFileInfo::exists(job.path(QStringLiteral("farm.json"))))
        return farmFailure(
            QStringLiteral("%1 holds a job already: resubmit it, or give another --jobdir").arg(job.dir));

    // Images of these frames from an earlier run are not taken for done unasked.
    std::vector<int> frames, existing;
    // Sorts each frame of the range by whether its image exists; both lists come out ascending.
    for (int f = job.first; f <= job.last; ++f)
        (QFileInfo::exists(job.image(f)) ? existing : frames).push_back(f);
    if (!existing.empty() && !skipExisting && !overwrite)
        return farmFailure(
            QStringLiteral("%1 of these frames have images already (%2, frames %3): give --skip-existing "
                           "to render only the others, or --overwrite")
                .arg(existing.size())
                .arg(job.image(existing.front()))
                .arg(arraySpec(existing)));
    // Appending breaks the order: 1, 3 and the existing 2 become 1, 3, 2 until sorted. Ascending
    // frames are what arraySpec needs, and the lists follow the same order.
    if (overwrite) {
        frames.insert(frames.end(), existing.begin(), existing.end());
        std::sort(frames.begin(), frames.end());
    }
    if (frames.empty()) {
        std::fprintf(stderr, "vexo farm: every frame has its image; nothing is submitted\n");
        // Nothing has been made yet at this point, and no job id is printed.
        return 0;
    }

    QString error;
    // Asked before mkpath, so that giveUp removes the whole folder only if this submit made it.
    const bool madeDir = !QFileInfo::exists(job.dir);
    if (!QDir().mkpath(job.dir))
        return farmFailure(QStringLiteral("cannot make %1").arg(job.dir));
    // Needs the folder to exist, since the lock file lies in it.
    JobFolderLock lock;
    if (!lock.take(job.dir, &error))
        return farmFailure(error);
    // Looked at again under the lock: a submit that held it may have finished.
    if (QFileInfo::exists(job.path(QStringLiteral("farm.json"))))
        return farmFailure(
            QStringLiteral("%1 holds a job already: resubmit it, or give another --jobdir").arg(job.dir));
    const QString outDir = QFileInfo(job.output).absolutePath();
    const bool madeOutDir = !QFileInfo::exists(outDir);
    // For use from here on, with the lock held. The failures above return without it, because
    // clearing the folder then could delete the work of the submit that holds the lock.
    auto giveUp = [&](const QString& why) {
        clearJobFolder(job);
        if (madeDir)
            QDir(job.dir).removeRecursively();
        // rmdir removes an empty folder only, so images that got there meanwhile are kept.
        if (madeOutDir)
            QDir().rmdir(outDir);
        return farmFailure(why, interrupted ? cancelledCode : 1);
    };
    ClusterLimits limits;
    if (!clusterLimits(job, &limits, &error))
        return giveUp(error);
    // A maxJobCount of 0 means that the cluster did not say, and the test is left out.
    if (limits.maxJobCount > 0 && int(frames.size()) > limits.maxJobCount)
        return giveUp(QStringLiteral("%1 frames are more tasks than the cluster holds at once (MaxJobCount = %2): "
                                     "submit the sequence in parts, each with a --jobdir of its own")
                          .arg(frames.size())
                          .arg(limits.maxJobCount));
    // Old states must go before tasks run: a leftover "done" beside an existing image would make
    // the script skip that frame.
    clearJobFolder(job);
    for (const char* sub : jobFolders)
        if (!QDir().mkpath(job.path(QLatin1String(sub))))
            return giveUp(QStringLiteral("cannot make %1").arg(job.path(QLatin1String(sub))));
    if (!QDir().mkpath(outDir))
        return giveUp(QStringLiteral("cannot make %1").arg(outDir));
    if (!exportFrames(job, frames, &error) || !writeJobScript(job, &error))
        return giveUp(error);
    // The last look at the flag before sbatch: submitArrays does not check it, so from there a
    // submit goes through or fails as a whole.
    if (interrupted)
        return giveUp(QStringLiteral("submit cancelled"));
    std::vector<FarmArray> arrays;
    QString jobId;
    if (!submitArrays(job, frames, limits, &arrays, &jobId, &error))
        return giveUp(error);
    if (!job.save(&error)) {
        // The arrays are cancelled first, because giveUp removes the lists and packages their
        // tasks would read.
        for (const FarmArray& a : arrays)
            runTool(QStringLiteral("scancel"), {a.id});
        return giveUp(error);
    }
    if (arrays.size() > 1)
        std::fprintf(stderr,
                     "vexo farm: %d frames in %d arrays of at most %d tasks (MaxArraySize), one after another\n",
                     int(frames.size()), int(arrays.size()), limits.maxArraySize);
    // Following the job writes nothing in the folder: a resubmit may come meanwhile.
    lock.release();
    // The id is all that goes to standard output, so a script can capture it. It is flushed
    // because the wait below may be long and a pipe would hold it back until the end.
    std::printf("%s\n", qPrintable(jobId));
    std::fflush(stdout);
    return wait ? waitForJob(job, arrays) : 0;
}

// JOBID --jobdir DIR [--wait]
bool jobArguments(const QStringList& args, QString* jobId, QString* dir, bool* wait, QString* error)
{
    // The order is free. A second word without a dash is refused, since jobId is filled by then.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--jobdir") && i + 1 < args.size())
            *dir = args.at(++i);
        else if (a == QLatin1String("--wait"))
            *wait = true;
        else if (!a.startsWith(QLatin1Char('-')) && jobId->isEmpty())
            *jobId = a;
        else {
            *error = QStringLiteral("%1: unexpected").arg(a);
            return false;
        }
    }
    if (jobId->isEmpty() || dir->isEmpty()) {
        *error = QStringLiteral("give JOBID --jobdir DIR");
        return false;
    }
    return true;
}

// The map runs in ascending frame order, as arraySpec needs it.
QString frameList(const std::map<int, FrameStatus>& states, FrameState state)
{
    std::vector<int> frames;
    for (const auto& [frame, s] : states)
        if (s.state == state)
            frames.push_back(frame);
    return arraySpec(frames);
}

// Reads the folder without taking its lock. With --wait the exit code tells whether frames failed;
// without it a look that worked gives 0, failed frames or not.
int farmStatus(const QStringList& args)
{
    FarmJob job;
    QString jobId, error;
    bool wait = false;
    std::vector<FarmArray> arrays;
    std::map<int, FrameStatus> states;
    QString dir;
    if (!jobArguments(args, &jobId, &dir, &wait, &error))
        return farmFailure(QStringLiteral("status: ") + error, 2);
    if (!job.load(dir, &error))
        return farmFailure(error);
    if (!jobArrays(job, jobId, &arrays, &error))
        return farmFailure(error);
    if (wait)
        return waitForJob(job, arrays);
    if (!frameStates(job, arrays, &states, &error))
        return farmFailure(error);
    const struct
    {
        const char* name;
        FrameState state;
    } rows[] = {{"pending", FrameState::Pending},
                {"running", FrameState::Running},
                {"done", FrameState::Done},
                {"failed", FrameState::Failed}};
    // A row reads like "failed   2  4,9": the count, then the frames, left out when there are
    // none.
    for (const auto& row : rows) {
        const QString list = frameList(states, row.state);
        std::printf("%-8s %d%s%s\n", row.name, countOf(states, row.state), list.isEmpty() ? "" : "  ",
                    qPrintable(list));
    }
    printFailed(job, states);
    return 0;
}

// Submits the failed frames of one submission again, with the packages and the script already in
// the folder. It prints a new id, which covers just these frames.
int farmResubmit(const QStringList& args)
{
    FarmJob job;
    QString jobId, error;
    bool wait = false;
    std::vector<FarmArray> arrays;
    std::map<int, FrameStatus> states;
    QString dir;
    if (!jobArguments(args, &jobId, &dir, &wait, &error))
        return farmFailure(QStringLiteral("resubmit: ") + error, 2);
    if (!job.load(dir, &error))
        return farmFailure(error);
    // Held from before the states are read until the new arrays are recorded, since submitArrays
    // looks for free list numbers in this folder.
    JobFolderLock lock;
    if (!lock.take(job.dir, &error))
        return farmFailure(error);
    if (!jobArrays(job, jobId, &arrays, &error) || !frameStates(job, arrays, &states, &error))
        return farmFailure(error);
    std::vector<int> again;
    // Pending and running frames are left out, as a second task would write the same image. The
    // map's order makes the list ascending.
    for (const auto& [frame, s] : states)
        if (s.state == FrameState::Failed)
            again.push_back(frame);
    if (again.empty()) {
        const int busy = countOf(states, FrameState::Pending) + countOf(states, FrameState::Running);
        std::fprintf(stderr, "vexo farm: no frame of job %s failed%s\n", qPrintable(jobId),
                     busy ? "; some are still pending or running" : "");
        return 0;
    }
    // Not kept in farm.json, so the cluster is asked again.
    ClusterLimits limits;
    std::vector<FarmArray> submitted;
    QString newId;
    // A failure here leaves the folder as it is, unlike in farmSubmit: it holds a recorded job,
    // and submitArrays has already taken back its own arrays.
    if (!clusterLimits(job, &limits, &error) || !submitArrays(job, again, limits, &submitted, &newId, &error))
        return farmFailure(error);
    // Given up before a wait, which only reads, so that another resubmit need not wait for this
    // one to end.
    lock.release();
    std::fprintf(stderr, "vexo farm: frames %s submitted again\n", qPrintable(arraySpec(again)));
    std::printf("%s\n", qPrintable(newId));
    std::fflush(stdout);
    // Follows the new arrays alone, so the total counts the frames sent again and not the whole
    // sequence.
    return wait ? waitForJob(job, submitted) : 0;
}

} // namespace

int vexoFarm(const QStringList& args)
{
    // Empty when no argument was given, which falls through to the message at the end.
    const QString sub = args.value(0);
    if (sub == QLatin1String("submit"))
        return farmSubmit(args.mid(1));
    if (sub == QLatin1String("status"))
        return farmStatus(args.mid(1));
    if (sub == QLatin1String("resubmit"))
        return farmResubmit(args.mid(1));
    return farmFailure(QStringLiteral("expected submit, status or resubmit"), 2);
}
