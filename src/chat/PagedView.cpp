/*
 * Builds the script that lets a page show a long list while holding only a window [first, last) of
 * its total entries. The script fetches more entries from rangeUrl/a/b as the view nears either
 * end and trims back to keep entries. It jumps to any entry through window.pagedGo, fetching a
 * range around it when it lies outside the window. Fields shared by the fetch, trim and jump steps
 * let only one request run at a time. pagedRangeAround computes the same centred range in C++, so
 * a page served first around a target matches what a jump would load.
 */
#include "chat/PagedView.h"

#include <algorithm>

namespace {

// A JavaScript string literal of text (single-quoted).
QString jsString(const QString& text)
{
    // Backslashes are doubled first, so the backslashes added by later escapes are not doubled
    // again; '<' becomes \x3c so a text such as "</script>" cannot end the script element.
    // Example: a'b becomes 'a\'b'.
    QString out = text;
    out.replace(u'\\', QLatin1String("\\\\")).replace(u'\'', QLatin1String("\\'"));
    out.replace(u'\n', QLatin1String("\\n")).replace(u'\r', QLatin1String("\\r"));
    out.replace(u'<', QLatin1String("\\x3c"));
    return u'\'' + out + u'\'';
}

} // namespace

QString pagedViewScript(const TPagedViewScript& view)
{
    // %8 appears twice and %9 is the quoted how plus ",true" or ",false". Any failed request sets
    // failed, which stops all further loading and jumps. A jump made while a request runs is kept
    // in pending, only the latest, and run when that request ends. After inserting above, the
    // scroll moves down by the height gained so the visible entries stay put; trimming at the top
    // moves it up by the height lost.
    static const QString script = QStringLiteral(R"(
(function(){
var first=%1,last=%2,total=%7,busy=false,failed=false,url=%3,page=%5,keep=%6,margin=1500,pending=null;
var list=document.getElementById('list'),more=document.getElementById('more'),root=document.scrollingElement||document.documentElement;
var st=document.createElement('style');st.textContent='.hit{outline:3px solid #f5a623;outline-offset:3px;border-radius:14px}.e.hit>*{outline:3px solid #f5a623;outline-offset:2px}';document.documentElement.appendChild(st);
function mark(){document.body.dataset.first=first;document.body.dataset.last=last;more.style.display=first>0?'':'none';}
function entries(){return list.querySelectorAll(%4);}
function get(a,b,done){
 busy=true;var x=new XMLHttpRequest();x.open('GET',url+'/'+a+'/'+b);
 x.onload=function(){busy=false;if(x.status!==200){failed=true;return;}done(x.responseText);mark();
  if(pending){var p=pending;pending=null;go(p[0],p[1],p[2]);}else check();};
 x.onerror=function(){busy=false;failed=true;};x.send();
}
function up(){var a=Math.max(0,first-page);get(a,first,function(html){
 var h=root.scrollHeight,y=window.scrollY;
 more.insertAdjacentHTML('afterend',html);first=a;
 window.scrollTo(0,y+root.scrollHeight-h);
 var e=entries(),n=e.length-keep;
 for(var i=0;i<n;++i)e[e.length-1-i].remove();
 if(n>0)last-=n;
});}
function down(){var b=Math.min(total,last+page);get(last,b,function(html){
 list.insertAdjacentHTML('beforeend',html);last=b;
 var e=entries(),n=e.length-keep;
 if(n>0){var h=root.scrollHeight,y=window.scrollY;
  for(var i=0;i<n;++i)e[i].remove();
  first+=n;window.scrollTo(0,y-(h-root.scrollHeight));}
});}
function check(){
 if(busy||failed)return;
 if(window.scrollY<margin&&first>0)up();
 else if(window.scrollY+window.innerHeight>root.scrollHeight-margin&&last<total)down();
}
function place(t,how,hl){
 var e=entries()[t-first];if(!e)return;
 var old=list.querySelectorAll('.hit');for(var i=0;i<old.length;++i)old[i].classList.remove('hit');
 if(hl)e.classList.add('hit');
 var box=(getComputedStyle(e).display==='contents'&&e.firstElementChild)?e.firstElementChild:e;
 var r=box.getBoundingClientRect(),y=window.scrollY+r.top;
 if(how==='center')y-=Math.max(0,(window.innerHeight-r.height)/2);
 else if(how==='bottom')y=root.scrollHeight;
 else if(t===0)y=0;
 window.scrollTo(0,y);document.body.dataset.target=t;
}
function go(t,how,hl){
 if(failed||t<0||t>=total)return;
 if(busy){pending=[t,how,hl];return;}
 if(t>=first&&t<last){place(t,how,hl);check();return;}
 var a=Math.max(0,Math.min(t-(page>>1),total-page)),b=Math.min(total,a+page);
 get(a,b,function(html){
  var e=entries();for(var i=0;i<e.length;++i)e[i].remove();
  more.insertAdjacentHTML('afterend',html);first=a;last=b;mark();place(t,how,hl);
 });
}
window.pagedGo=go;
window.addEventListener('scroll',function(){if(!busy)check();});
window.addEventListener('load',function(){mark();
 if(%8>=0)place(%8,%9);else{window.scrollTo(0,root.scrollHeight);document.body.dataset.target=last-1;}
 check();});
})();
)");
    // A negative last means the whole list up to total is already in the page.
    const int last = view.last < 0 ? view.total : view.last;
    // One pass: no substituted text is read for place markers again.
    return script.arg(QString::number(view.first), QString::number(last),
                      jsString(view.rangeUrl), jsString(view.entrySelector),
                      QString::number(view.page), QString::number(view.keep),
                      QString::number(view.total), QString::number(view.target),
                      jsString(view.how) + (view.highlight ? QLatin1String(",true")
                                                           : QLatin1String(",false")));
}

TPagedRange pagedRangeAround(int target, int total, int page)
{
    TPagedRange r;
    if (total <= 0)
        return r;
    // Out-of-range targets are pulled to the nearest entry; total was checked positive first, so
    // total - 1 is a valid bound.
    target = std::clamp(target, 0, total - 1);
    // Centres target where it can. With total 1000 and page 200: target 950 gives min(850, 800) =
    // 800, so [800, 1000); target 10 gives [0, 200). With total 50, first is max(0, -150) = 0 and
    // last is 50.
    r.first = std::max(0, std::min(target - page / 2, total - page));
    r.last = std::min(total, r.first + page);
    return r;
}
